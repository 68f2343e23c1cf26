// Items out of archives through GetFile, GetFileW and ExtractSolidArchive,
// compared byte for byte with what `7z x` writes for the same archives; and
// the bad inputs, each of which must end with its code and leave no output.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/abi.h"
#include "platform/memory.h"
#include "platform/crc32.h"
#include "tests/support/archive_maker.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr std::uint32_t kMemory = 0x100;
constexpr std::uint32_t kFile = 0;

// Path inside the archive ('/'-separated) -> bytes.
using Contents = std::map<std::string, std::string>;

// What `7z x` (with `switches`) writes for `archive`, read back.
Contents ExtractWith7z(const std::string& archive, const std::string& into,
                       const std::vector<std::string>& switches = {}) {
  std::vector<std::string> argv = {"/usr/bin/7z", "x", "-y", "-bd", "-o" + ToolPath(into)};
  argv.insert(argv.end(), switches.begin(), switches.end());
  argv.push_back(ToolPath(archive));
  const ToolResult r = RunTool(argv);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Contents all;
  const fs::path root = fs::u8path(into);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) all[entry.path().lexically_relative(root).generic_u8string()] = ReadFile(entry.path().u8string());
  }
  // A link's item holds the link's target text. Links are asked of a Unix
  // tool, since the Windows test programs see a Unix link as its target.
  const ToolResult links = RunTool({"/usr/bin/find", ToolPath(into), "-type", "l", "-printf", "%P\\n%l\\n"});
  std::istringstream lines(links.out);
  std::string name, target;
  while (std::getline(lines, name) && std::getline(lines, target)) all[name] = target;
  // Wine cannot delete a Unix link whose target has gone, so the links go
  // now, the Unix way, before the folder is removed.
  if (!links.out.empty()) RunTool({"/usr/bin/find", ToolPath(into), "-type", "l", "-delete"});
  return all;
}

std::string Field(const char16_t* f) {
  std::size_t n = 0;
  while (n < 200 && f[n] != 0) ++n;
  return Utf8(std::u16string(f, n));
}

// The record's name inside the archive with '/' between its parts.
std::string ItemPath(const host::fileInfoW& r) {
  std::string path = Field(r.path) + Field(r.filename);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::vector<host::fileInfoW> WideListing(const std::string& archive) {
  host::HLOCAL block = nullptr;
  EXPECT_EQ(PluginUnderTest().getArchiveInfoW(Wide(archive).c_str(), 0, 0, &block), 0) << archive;
  std::vector<host::fileInfoW> all;
  for (auto* r = static_cast<const host::fileInfoW*>(block); r != nullptr && r->method[0] != 0; ++r) all.push_back(*r);
  platform::LocalRelease(block);
  return all;
}

// One item in memory mode through GetFile (or GetFileW), `size` bytes of it
// taken; the code when the call fails.
int GetToMemory(const std::string& archive, std::uint32_t position, std::uint32_t size, std::string* bytes,
                bool wide = false, host::HLOCAL* left = nullptr) {
  host::HLOCAL block = reinterpret_cast<host::HLOCAL>(0x1);  // must be overwritten or kept as the code says
  const int code = wide ? PluginUnderTest().getFileW(Wide(archive).c_str(), position, &block, kMemory, nullptr, 0)
                        : PluginUnderTest().getFile(Narrow(archive).c_str(), position, &block, kMemory, nullptr, 0);
  if (left != nullptr) *left = block;
  if (code == 0) {
    bytes->assign(static_cast<const char*>(block), size);
    platform::LocalRelease(block);
  }
  return code;
}

int GetToFolder(const std::string& archive, std::uint32_t position, const std::string& folder, bool wide = false) {
  return wide ? PluginUnderTest().getFileW(Wide(archive).c_str(), position,
                                          const_cast<char16_t*>(Wide(folder).c_str()), kFile, nullptr, 0)
              : PluginUnderTest().getFile(Narrow(archive).c_str(), position,
                                         const_cast<char*>(Narrow(folder).c_str()), kFile, nullptr, 0);
}

std::size_t FilesBelow(const std::string& folder) {
  std::size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(folder)))
    if (entry.is_regular_file()) ++n;
  return n;
}

// Every listed item through all four roads (narrow and wide, memory and
// file) equals what 7z x wrote for it (for `reference` when given: the
// plain tar of a tarball), and every item 7z x wrote is listed.
void ExpectEveryItemAs7zWrites(const std::string& archive, const TempFolder& tmp,
                               const std::vector<std::string>& switches = {}, const std::string& reference = {}) {
  const Contents expected = ExtractWith7z(reference.empty() ? archive : reference, tmp / "reference", switches);
  const std::vector<host::fileInfoW> records = WideListing(archive);
  ASSERT_EQ(records.size(), expected.size()) << archive;
  for (const host::fileInfoW& r : records) {
    const std::string path = ItemPath(r);
    SCOPED_TRACE(path);
    const auto found = expected.find(path);
    ASSERT_NE(found, expected.end());
    ASSERT_EQ(r.filesize, found->second.size());
    std::string narrow, wide;
    EXPECT_EQ(GetToMemory(archive, r.position, r.filesize, &narrow), 0);
    EXPECT_TRUE(narrow == found->second);
    EXPECT_EQ(GetToMemory(archive, r.position, r.filesize, &wide, true), 0);
    EXPECT_TRUE(wide == found->second);
    // File mode writes the last name part straight into the folder.
    for (const bool wideCall : {false, true}) {
      const std::string out = tmp / ("out" + std::to_string(r.position) + (wideCall ? "w" : "n"));
      MakeFolders(out);
      EXPECT_EQ(GetToFolder(archive, r.position, out, wideCall), 0);
      EXPECT_EQ(FilesBelow(out), 1u);
      // The narrow name is the ANSI form, which may hold '_' for characters
      // the code page lacks; the wide name is the item's own.
      const bool exactName = wideCall || Narrow(Field(r.filename)).find('_') == std::string::npos;
      if (exactName) {
        EXPECT_TRUE(ReadFile(out + "/" + Field(r.filename)) == found->second);
      }
      for (const auto& entry : fs::directory_iterator(fs::u8path(out)))
        EXPECT_TRUE(ReadFile(entry.path().u8string()) == found->second);
    }
  }
}

const Contents kPictures = {
    {"a.png", NoiseBytes(70000, 1)},
    {"docs/img/b.png", NoiseBytes(1500000, 2)},  // several chunks from the engine
    {"docs/c.txt", std::string(300000, 'c')},
    {"d.bin", NoiseBytes(1, 3)},
};

struct Kind {
  const char* name;
  const char* archive;  // file made by 7z a
  std::vector<std::string> switches;
  const char* open;     // the file handed to the plug-in (empty: `archive`)
};

class EveryItemAs7zWrites : public ::testing::TestWithParam<Kind> {};

TEST_P(EveryItemAs7zWrites, InMemoryAndInFiles) {
  const Kind& kind = GetParam();
  TempFolder tmp;
  MakeArchive(tmp / kind.archive, tmp / "src", kPictures, kind.switches);
  ExpectEveryItemAs7zWrites(tmp / (std::strlen(kind.open) ? kind.open : kind.archive), tmp);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EveryItemAs7zWrites,
    ::testing::Values(Kind{"Solid7z", "a.7z", {"-ms=on"}, ""}, Kind{"NonSolid7z", "a.7z", {"-ms=off"}, ""},
                      Kind{"Zip", "a.zip", {"-tzip"}, ""},
                      Kind{"Tar", "a.tar", {"-ttar"}, ""},
                      Kind{"Solid7zNamedCb7", "a.cb7", {"-t7z", "-ms=on"}, ""},
                      Kind{"ZipNamedCbr", "a.cbr", {"-tzip"}, ""}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(EveryItemAs7zWritesMore, NonAsciiNames) {
  TempFolder tmp;
  MakeArchive(tmp / "ä.7z", tmp / "src", {{"kuvat/päivä.png", NoiseBytes(5000, 4)}, {"日本語.txt", "kana"}}, {});
  ExpectEveryItemAs7zWrites(tmp / "ä.7z", tmp);
}

TEST(EveryItemAs7zWritesMore, RarFixture) {
  TempFolder tmp;
  ExpectEveryItemAs7zWrites(TAVU_FIXTURES_DIR "/rar/read_format_rar.rar", tmp);
}

// Volumes named .001, .002, ... open as one split item: the joined volumes,
// as `7z x` writes them when it is told that the file is split.
TEST(EveryItemAs7zWritesMore, SplitVolumes) {
  TempFolder tmp;
  MakeArchive(tmp / "a.7z", tmp / "src", kPictures, {"-v300k", "-ms=on"});
  ASSERT_TRUE(fs::exists(fs::u8path(tmp / "a.7z.004")));
  ExpectEveryItemAs7zWrites(tmp / "a.7z.001", tmp, {"-tsplit"});
}

// A .bz2 carries no size: the block grows with the data and the file gets
// everything.
TEST(EveryItemAs7zWritesMore, ItemWithoutSize) {
  TempFolder tmp;
  const std::string data = NoiseBytes(400000, 5) + std::string(400000, 'z');
  MakeArchive(tmp / "x.bz2", tmp / "src", {{"x", data}}, {"-tbzip2"});
  const auto records = WideListing(tmp / "x.bz2");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].filesize, 0u);
  std::string bytes;
  EXPECT_EQ(GetToMemory(tmp / "x.bz2", records[0].position, static_cast<std::uint32_t>(data.size()), &bytes), 0);
  EXPECT_TRUE(bytes == data);
  MakeFolders(tmp / "out");
  EXPECT_EQ(GetToFolder(tmp / "x.bz2", records[0].position, tmp / "out"), 0);
  EXPECT_TRUE(ReadFile(tmp / "out/x") == data);
}

int TAVU_STDCALL StopAtOnce(int, int, HostLong) {
  ADD_FAILURE() << "the progress callback was called";
  return 1;
}

TEST(GetFileContract, FlagsAndUnknownPositions) {
  TempFolder tmp;
  MakeArchive(tmp / "a.7z", tmp / "src", {{"a.txt", "alpha"}, {"b.txt", "beta"}}, {});
  host::Plugin& p = PluginUnderTest();
  const std::string archive = Narrow(tmp / "a.7z");
  for (const std::uint32_t flag : {0x100u, 0x200u, 0x700u, 0x180u}) {
    host::HLOCAL block = nullptr;
    ASSERT_EQ(p.getFile(archive.c_str(), 1, &block, flag, nullptr, 0), 0) << flag;
    EXPECT_EQ(std::string(static_cast<const char*>(block), 4), "beta");
    platform::LocalRelease(block);
  }
  // Input kinds other than a file name, and positions no listing holds:
  // the host's variable stays as it was.
  host::HLOCAL untouched = reinterpret_cast<host::HLOCAL>(0x1);
  EXPECT_EQ(p.getFile(archive.c_str(), 0, &untouched, 0x101, nullptr, 0), -1);
  EXPECT_EQ(p.getFile(archive.c_str(), 7, &untouched, kMemory, nullptr, 0), 2);  // listing cached by now
  EXPECT_EQ(untouched, reinterpret_cast<host::HLOCAL>(0x1));
  // The host's progress callback is never called, even one that would stop.
  host::HLOCAL block = nullptr;
  EXPECT_EQ(p.getFile(archive.c_str(), 0, &block, kMemory, &StopAtOnce, 0), 0);
  platform::LocalRelease(block);
}

TEST(GetFileContract, FileModeReplacesAnExistingFileAndIgnoresTheFolderPart) {
  TempFolder tmp;
  MakeArchive(tmp / "a.zip", tmp / "src", {{"one/same.txt", "first"}, {"two/same.txt", "second, longer"}}, {});
  const auto records = WideListing(tmp / "a.zip");
  ASSERT_EQ(records.size(), 2u);
  MakeFolders(tmp / "out");
  ASSERT_EQ(GetToFolder(tmp / "a.zip", records[1].position, tmp / "out"), 0);
  ASSERT_EQ(GetToFolder(tmp / "a.zip", records[0].position, tmp / "out"), 0);
  EXPECT_EQ(ReadFile(tmp / "out/same.txt"), ItemPath(records[0]) == "one/same.txt" ? "first" : "second, longer");
  EXPECT_EQ(FilesBelow(tmp / "out"), 1u);
}

// Every bad input ends with its code, without a block in the host's variable
// and without a file in the folder.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeArchive(tmp_ / "good.7z", tmp_ / "src", kPictures, {"-ms=off", "-mx=1"});
    good_ = ReadFile(tmp_ / "good.7z");
    MakeFolders(out_);
  }
  // Code of GetFile in memory mode; the file mode's code (narrow and wide)
  // must be the same and leave the folder empty. A failure leaves the host's
  // variable as it was when it comes before a block was made, else null
  // (`allocated`); never a block.
  int BothModes(const std::string& archive, std::uint32_t position, bool allocated) {
    std::string bytes;
    host::HLOCAL left = nullptr;
    const int memory = GetToMemory(archive, position, 0, &bytes, false, &left);
    if (memory != 0) {
      EXPECT_EQ(left, allocated ? nullptr : reinterpret_cast<host::HLOCAL>(0x1)) << "code " << memory;
    }
    EXPECT_EQ(GetToFolder(archive, position, out_), memory);
    EXPECT_EQ(GetToFolder(archive, position, out_, true), memory);
    EXPECT_EQ(FilesBelow(out_), 0u);
    return memory;
  }
  // A zip holding items of exactly these names, each with the text "data of "
  // and its name; 7z would clean the names up on the way in.
  void MakeZipNamed(const std::string& zip, const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) {
      std::string quoted;
      for (char c : n) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
      list += "'" + quoted + "', ";
    }
    const std::string script =
        "import zipfile, sys\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "for n in [" + list + "]: z.writestr(n, 'data of ' + n)\n"
        "z.close()\n";
    ASSERT_EQ(RunTool({"/usr/bin/python3", "-c", script, ToolPath(zip)}).status, 0);
  }
  std::uint32_t PositionOf(const std::string& archive, const std::string& path) {
    for (const auto& r : WideListing(archive))
      if (ItemPath(r) == path) return r.position;
    ADD_FAILURE() << path;
    return 0;
  }

  TempFolder tmp_;
  std::string good_;
  std::string out_ = tmp_ / "out";
};

TEST_F(BadInput, FlippedBytesInsidePackedData) {
  // The big item's packed data lies after the small ones' near the start;
  // flipping bytes in its middle leaves the headers at the end intact.
  std::string bad = good_;
  for (std::size_t i = bad.size() / 2; i < bad.size() / 2 + 64; ++i) bad[i] = static_cast<char>(bad[i] ^ 0x5A);
  WriteFile(tmp_ / "bad.7z", bad);
  const std::uint32_t big = PositionOf(tmp_ / "bad.7z", "docs/img/b.png");
  EXPECT_EQ(BothModes(tmp_ / "bad.7z", big, true), 6);
  // A file of the item's name that was there before stays as it was.
  WriteFile(out_ + "/b.png", "the host's own file");
  EXPECT_EQ(GetToFolder(tmp_ / "bad.7z", big, out_), 6);
  EXPECT_EQ(ReadFile(out_ + "/b.png"), "the host's own file");
  EXPECT_EQ(FilesBelow(out_), 1u);
  fs::remove(fs::u8path(out_ + "/b.png"));
  // The items around it still come out.
  std::string bytes;
  EXPECT_EQ(GetToMemory(tmp_ / "bad.7z", PositionOf(tmp_ / "bad.7z", "d.bin"), 1, &bytes), 0);
  EXPECT_EQ(bytes, kPictures.at("d.bin"));
}

TEST_F(BadInput, CrcErrorInAStoredZipItem) {
  MakeArchive(tmp_ / "stored.zip", tmp_ / "src2", {{"s.txt", std::string(5000, 's')}}, {"-tzip", "-mx=0"});
  std::string bad = ReadFile(tmp_ / "stored.zip");
  const std::size_t at = bad.find(std::string(100, 's'));
  ASSERT_NE(at, std::string::npos);
  bad[at + 50] = 't';
  WriteFile(tmp_ / "crc.zip", bad);
  EXPECT_EQ(BothModes(tmp_ / "crc.zip", 0, true), 6);
}

TEST_F(BadInput, TruncatedArchive) {
  // A tar cut inside its last item still lists every item; the cut one
  // cannot be had whole.
  MakeArchive(tmp_ / "a.tar", tmp_ / "src2", kPictures, {"-ttar"});
  const std::string tar = ReadFile(tmp_ / "a.tar");
  WriteFile(tmp_ / "cut.tar", tar.substr(0, tar.size() - 600000));
  EXPECT_EQ(BothModes(tmp_ / "cut.tar", PositionOf(tmp_ / "cut.tar", "docs/img/b.png"), true), 6);
  // A 7z file cut at its end has lost its headers and does not open.
  WriteFile(tmp_ / "cut.7z", good_.substr(0, good_.size() - 100));
  EXPECT_EQ(BothModes(tmp_ / "cut.7z", 0, false), 6);
}

TEST_F(BadInput, UnsupportedMethod) {
  // The Linux engine has no RAR decoder for these items (the Windows one has).
  if constexpr (kTargetWindows) GTEST_SKIP() << "the Windows engine decodes RAR";
  const std::string rar = TAVU_FIXTURES_DIR "/rar/read_format_rar5_solid.rar";
  const auto records = WideListing(rar);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(BothModes(rar, records.back().position, true), 6);
}

// spi-host runs without a terminal, so the question is answered "Skip
// Archive" (the password's own road is tested where the answers can be
// scripted).
TEST_F(BadInput, EncryptedItemWithNobodyToAsk) {
  if constexpr (kTargetWindows) GTEST_SKIP() << "Windows asks with a dialog, whose tests drive it";
  MakeArchive(tmp_ / "secret.7z", tmp_ / "src2", {{"s.txt", "secret words"}}, {"-pright"});
  const ToolResult r = RunTool({TAVU_SPI_HOST_PATH, "get", TAVU_PLUGIN_PATH, tmp_ / "secret.7z", "0", out_});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("GetFile failed: 6"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(FilesBelow(out_), 0u);
}

// The password asked on a terminal: spi-host runs on a pseudo-terminal that
// a small driver answers, wrong password first, then the right one.
TEST_F(BadInput, WrongPasswordThenRightOnATerminal) {
  if constexpr (kTargetWindows) GTEST_SKIP() << "Windows asks with a dialog, whose tests drive it";
  const std::string secret = NoiseBytes(100000, 11);
  MakeArchive(tmp_ / "secret.7z", tmp_ / "src2", {{"s.bin", secret}}, {"-pright"});
  const std::string driver =
      "import os, pty, sys\n"
      "pid, fd = pty.fork()\n"
      "if pid == 0:\n"
      "    os.execv(sys.argv[1], sys.argv[1:])\n"
      "seen = b''\n"
      "def until(text):\n"
      "    global seen\n"
      "    while text not in seen:\n"
      "        chunk = os.read(fd, 4096)\n"
      "        if not chunk: sys.exit('no prompt ' + text.decode())\n"
      "        seen += chunk\n"
      "    seen = seen[seen.index(text) + len(text):]\n"
      "for answer in [b'o', b'wrong', b'o', b'right']:\n"
      "    until(b'Password: ' if answer != b'o' else b'Skip Archive: ')\n"
      "    os.write(fd, answer + b'\\n')\n"
      "rest = b''\n"
      "while True:\n"
      "    try: chunk = os.read(fd, 4096)\n"
      "    except OSError: break\n"
      "    if not chunk: break\n"
      "    rest += chunk\n"
      "sys.stdout.write(rest.decode(errors='replace'))\n"
      "sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))\n";
  const ToolResult r = RunTool({"/usr/bin/python3", "-c", driver, TAVU_SPI_HOST_PATH, "get", TAVU_PLUGIN_PATH,
                                tmp_ / "secret.7z", "0", out_});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("wrote item 0"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(ReadFile(out_ + "/s.bin") == secret);
}

TEST_F(BadInput, MissingArchiveOrAFolder) {
  EXPECT_EQ(BothModes(tmp_ / "none.7z", 0, false), 6);
  MakeFolders(tmp_ / "folder.7z");
  EXPECT_EQ(BothModes(tmp_ / "folder.7z", 0, false), 6);
}

TEST_F(BadInput, DestinationMissingOrNotAFolder) {
  WriteFile(tmp_ / "plain", "x");
  for (const std::string& dest : {tmp_ / "missing", tmp_ / "plain"}) {
    EXPECT_EQ(GetToFolder(tmp_ / "good.7z", 0, dest), 9) << dest;
    EXPECT_EQ(GetToFolder(tmp_ / "good.7z", 0, dest, true), 9) << dest;
  }
  EXPECT_EQ(ReadFile(tmp_ / "plain"), "x");
  EXPECT_FALSE(fs::exists(fs::u8path(tmp_ / "missing")));
}

// Names from the archive never lead out of the destination folder: "." and
// ".." as the last part are refused, folder parts are dropped, and the other
// platform's separators split names as the listing does.
TEST_F(BadInput, NamesThatWouldLeaveTheFolder) {
  MakeZipNamed(tmp_ / "evil.zip", {"../up.txt", "/abs.txt", "a\\b.txt", "sub/..", "..", "x/."});
  const std::string dest = tmp_ / "deep/dest";
  MakeFolders(dest);
  const auto records = WideListing(tmp_ / "evil.zip");
  ASSERT_EQ(records.size(), 6u);
  std::size_t written = 0;
  for (const auto& r : records) {
    SCOPED_TRACE(ItemPath(r));
    const std::string last = Field(r.filename);
    const int expected = last == "." || last == ".." ? 9 : 0;
    EXPECT_EQ(GetToFolder(tmp_ / "evil.zip", r.position, dest), expected);
    EXPECT_EQ(GetToFolder(tmp_ / "evil.zip", r.position, dest, true), expected);
    if (expected == 0) {
      ++written;
      EXPECT_EQ(ReadFile(dest + "/" + last).substr(0, 8), "data of ");
    }
  }
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(ReadFile(dest + "/up.txt"), "data of ../up.txt");
  EXPECT_EQ(ReadFile(dest + "/abs.txt"), "data of /abs.txt");
  // Each written item is a file right in the folder, and nothing is
  // anywhere else below the test's folder. The item with a backslash is
  // split there by the Linux engine; the Windows engine keeps it as one name
  // with a look-alike character, which the narrow call's code page writes
  // as '_', so there it lands under two names.
  std::size_t direct = 0;
  for (const auto& entry : fs::directory_iterator(fs::u8path(dest))) direct += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(direct, kTargetWindows ? 4u : 3u);
  EXPECT_EQ(FilesBelow(tmp_ / "deep"), direct);
}

// On Windows a device name as the last part would send the item to the
// device: refused there, an ordinary file name on Linux.
TEST_F(BadInput, WindowsDeviceNamesAreRefusedThere) {
  MakeZipNamed(tmp_ / "devices.zip", {"nul.txt", "sub/CON"});
  const std::string dest = tmp_ / "dest";
  MakeFolders(dest);
  const auto records = WideListing(tmp_ / "devices.zip");
  ASSERT_EQ(records.size(), 2u);
  const int expected = kTargetWindows ? 9 : 0;
  for (const auto& r : records) {
    SCOPED_TRACE(ItemPath(r));
    EXPECT_EQ(GetToFolder(tmp_ / "devices.zip", r.position, dest), expected);
    EXPECT_EQ(GetToFolder(tmp_ / "devices.zip", r.position, dest, true), expected);
  }
  EXPECT_EQ(FilesBelow(dest), kTargetWindows ? 0u : 2u);
}

// An item bigger than the memory the host can get: spi-host under an
// address-space limit asks for a 300 MB item of zeros.
TEST_F(BadInput, ItemBiggerThanTheMemoryThereIs) {
  if constexpr (kTargetWindows) GTEST_SKIP() << "the limit is set with the Linux shell";
  if constexpr (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs more than the limit";
  const ToolResult made = RunTool({"/bin/sh", "-c",
                                   "cd '" + ToolPath(tmp_.path()) + "' && head -c 314572800 /dev/zero > zeros && "
                                   "7z a -bd -mx=1 zeros.7z zeros >/dev/null && rm zeros"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string command = "ulimit -v 250000; cd '" + ToolPath(out_) + "' && exec '" +
                              ToolPath(TAVU_SPI_HOST_PATH) + "' get '" + ToolPath(TAVU_PLUGIN_PATH) + "' '" +
                              ToolPath(tmp_ / "zeros.7z") + "' 0";
  const ToolResult r = RunTool({"/bin/sh", "-c", command});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("GetFile failed: 4"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(FilesBelow(out_), 0u);
}

// Out of memory is 4 on either route, wherever the memory runs out: the
// engine's own (a 200 MB dictionary, which even the small item of the solid
// block needs), or the host's block. spi-host runs under an address-space
// limit too small for both, with a cache folder of its own.
TEST_F(BadInput, OutOfMemoryIsTheSameAnswerOnBothRoutes) {
  if constexpr (kTargetWindows) GTEST_SKIP() << "the limit is set with the Linux shell";
  if constexpr (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs more than the limit";
  const ToolResult made = RunTool(
      {"/bin/sh", "-c",
       "cd '" + ToolPath(tmp_.path()) + "' && head -c 209715200 /dev/zero > zeros && echo small > small.txt && "
       "7z a -bd -t7z -m0=LZMA:d=200m -ms=on solid.7z zeros small.txt >/dev/null && "
       "7z a -bd -t7z -m0=LZMA:d=200m plain.7z zeros >/dev/null && rm zeros small.txt"});
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* name;
    const char* archive;
    const char* position;
  };
  const Case cases[] = {
      {"solid route, the big item", "solid.7z", "1"},
      {"solid route, the small item of its block", "solid.7z", "0"},
      {"direct route", "plain.7z", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cache = tmp_ / (std::string("cache_") + c.position + c.archive);
    MakeFolders(cache);
    const std::string command = "ulimit -v 300000; export XDG_CACHE_HOME='" + ToolPath(cache) + "'; cd '" +
                                ToolPath(out_) + "' && exec '" + ToolPath(TAVU_SPI_HOST_PATH) + "' get '" +
                                ToolPath(TAVU_PLUGIN_PATH) + "' '" + ToolPath(tmp_ / c.archive) + "' " + c.position;
    const ToolResult r = RunTool({"/bin/sh", "-c", command});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("GetFile failed: 4"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(FilesBelow(out_), 0u);
  }
}

// A number as a 7z header writes it: the leading one bits of the first byte
// count the bytes that follow (little-endian), the rest of it holds the
// highest bits.
std::string SevenZipNumber(std::uint64_t value) {
  int extra = 0;
  while (extra < 8 && value >= (std::uint64_t{1} << (7 * (extra + 1)))) ++extra;
  std::string bytes(1, '\0');
  unsigned char first = 0;
  for (int i = 0; i < extra; ++i) first |= static_cast<unsigned char>(0x80 >> i);
  if (extra < 8) first |= static_cast<unsigned char>(value >> (8 * extra));
  bytes[0] = static_cast<char>(first);
  for (int i = 0; i < extra; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::uint64_t LittleEndian(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void PutLittleEndian(std::string& bytes, std::size_t at, int size, std::uint64_t value) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 7z archive (header not compressed) whose folder of `unpacked` bytes
// claims `claimed` instead, with both header checksums made to agree: damage
// the engine cannot tell from a true header until it decodes.
std::string WithFolderClaiming(const std::string& archive, std::uint64_t unpacked, std::uint64_t claimed) {
  const std::size_t headerAt = 32 + static_cast<std::size_t>(LittleEndian(archive, 12, 8));
  const auto headerSize = static_cast<std::size_t>(LittleEndian(archive, 20, 8));
  std::string header = archive.substr(headerAt, headerSize);
  const std::string was = "\x0c" + SevenZipNumber(unpacked);  // the folders' unpacked sizes
  const std::size_t at = header.find(was);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(header.find(was, at + 1), std::string::npos);
  if (at == std::string::npos) return archive;
  header.replace(at, was.size(), "\x0c" + SevenZipNumber(claimed));
  std::string patched = archive.substr(0, headerAt) + header;
  PutLittleEndian(patched, 20, 8, header.size());
  PutLittleEndian(patched, 28, 4, platform::Crc32(header.data(), header.size()));
  PutLittleEndian(patched, 8, 4, platform::Crc32(patched.data() + 12, 20));
  return patched;
}

// A small archive whose folder claims 3.7 GB is listed with that size (the
// host asks for what the record says), and the item fails as damaged in
// both modes and both routes (alone in its folder, and last of a solid one,
// which the solid cache serves), with no block and no file. Nothing of the
// claim is taken up front: not even under an address-space limit far below
// it does the request run out of memory.
TEST_F(BadInput, FolderClaimingFarMoreThanItHolds) {
  constexpr std::uint64_t kClaimed = 3'700'000'000;
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    Contents files;
    std::uint64_t unpacked;  // of the folder with the last item
  };
  const Case cases[] = {
      {"alone", {"-mx=0", "-ms=off"}, {{"x.bin", NoiseBytes(10007, 6)}}, 10007},
      {"solid", {"-mx=1", "-ms=on"}, {{"a.bin", NoiseBytes(5000, 7)}, {"b.bin", NoiseBytes(10007, 8)}}, 15007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string made = tmp_ / (std::string(c.name) + ".7z");
    std::vector<std::string> switches = c.switches;
    switches.push_back("-mhc=off");
    MakeArchive(made, tmp_ / c.name, c.files, switches);
    const std::string bad = tmp_ / (std::string(c.name) + "-claims.7z");
    WriteFile(bad, WithFolderClaiming(ReadFile(made), c.unpacked, kClaimed));
    const std::vector<host::fileInfoW> records = WideListing(bad);
    ASSERT_EQ(records.size(), c.files.size());
    const host::fileInfoW& last = records.back();
    EXPECT_EQ(last.filesize, kClaimed - (c.unpacked - c.files.rbegin()->second.size()));
    EXPECT_EQ(BothModes(bad, last.position, true), 6);
    std::string bytes;
    host::HLOCAL left = nullptr;
    EXPECT_EQ(GetToMemory(bad, last.position, 0, &bytes, true, &left), 6);
    EXPECT_EQ(left, nullptr);
    // The items before it in the solid folder still come out.
    if (records.size() > 1) {
      EXPECT_EQ(GetToMemory(bad, records[0].position, records[0].filesize, &bytes), 0);
      EXPECT_TRUE(bytes == c.files.begin()->second);
    }
    if constexpr (!kTargetWindows && !kAddressSanitizer) {
      const ToolResult r = RunTool({"/bin/sh", "-c",
                                    "ulimit -v 1000000; exec '" + ToolPath(TAVU_SPI_HOST_PATH) + "' get '" +
                                        ToolPath(TAVU_PLUGIN_PATH) + "' '" + ToolPath(bad) + "' " +
                                        std::to_string(last.position)});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("GetFile failed: 6"), std::string::npos) << r.out << r.err;
    }
  }
}

// ExtractSolidArchive: every listed item's chunks in one pass.
struct Delivery {
  static inline Contents items;
  static inline std::map<std::string, std::uint32_t> nextOffset;
  static inline std::size_t calls = 0;
  static inline std::size_t stopAfter = 0;  // 0: never
  static inline bool offsetsInOrder = true;

  static void Reset(std::size_t stop = 0) {
    items.clear();
    nextOffset.clear();
    calls = 0;
    stopAfter = stop;
    offsetsInOrder = true;
  }
  static void TAVU_STDCALL Chunk(const void* data, HostULong size, HostULong offset,
                                 const host::fileInfoW* record, unsigned char* stop) {
    EXPECT_EQ(*stop, 0);
    const std::string path = ItemPath(*record);
    if (nextOffset[path] != offset) offsetsInOrder = false;
    nextOffset[path] = offset + size;
    items[path].append(static_cast<const char*>(data), size);
    if (++calls == stopAfter) *stop = 1;
  }
};

int ExtractAll(const std::string& archive) {
  return PluginUnderTest().extractSolidArchive(Wide(archive).c_str(), &Delivery::Chunk);
}

// Compressed tarballs, made with tar and Debian's compressors: every member
// through every door is the tar's own, as 7z x writes it out of the plain
// tar. The big one passes what the module keeps of an unpacked tar in memory.
struct Tarball {
  const char* name;
  const char* file;
  const char* compressor;  // a command from standard input to standard output
  std::size_t bigItem;     // bytes of noise beside the pictures
};

const Contents kTarPictures = {
    {"kuvat/päivä.png", NoiseBytes(70000, 4)}, {"日本語.txt", "kana"}, {"docs/img/b.png", NoiseBytes(600000, 5)},
    {"docs/c.txt", std::string(300000, 'c')},  {"d.bin", NoiseBytes(1, 3)},
};

// `tar` writes the tar of `files` (below `folder`), `compressor` packs it.
void MakeTarball(const TempFolder& tmp, const Tarball& kind) {
  Contents files = kTarPictures;
  if (kind.bigItem != 0) files["big.bin"] = NoiseBytes(kind.bigItem, 9);
  for (const auto& [name, bytes] : files) {
    MakeFolders(fs::path(fs::u8path(tmp / ("src/" + name))).parent_path().u8string());
    WriteFile(tmp / ("src/" + name), bytes);
  }
  const std::string src = ToolPath(tmp / "src"), tar = ToolPath(tmp / "a.tar"), out = ToolPath(tmp / kind.file);
  const ToolResult r = RunTool({"/bin/sh", "-c",
                                "cd '" + src + "' && /usr/bin/tar -cf '" + tar + "' * && " + kind.compressor + " < '" +
                                    tar + "' > '" + out + "'"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

class EveryMemberOfATarball : public ::testing::TestWithParam<Tarball> {};

TEST_P(EveryMemberOfATarball, IsTheTarsOwnThroughEveryDoor) {
  const Tarball& kind = GetParam();
  if (PluginUnderTest().isSupported(kind.file, 0) != 1) GTEST_SKIP() << "the engine does not read " << kind.file;
  TempFolder tmp;
  MakeTarball(tmp, kind);
  ExpectEveryItemAs7zWrites(tmp / kind.file, tmp, {}, tmp / "a.tar");
  Delivery::Reset();
  EXPECT_EQ(ExtractAll(tmp / kind.file), 0);
  EXPECT_TRUE(Delivery::items == ExtractWith7z(tmp / "a.tar", tmp / "whole"));
}

INSTANTIATE_TEST_SUITE_P(
    Compressors, EveryMemberOfATarball,
    ::testing::Values(Tarball{"TarGz", "a.tar.gz", "/bin/gzip -c", 0}, Tarball{"Tgz", "a.tgz", "/bin/gzip -c", 0},
                      Tarball{"TarBz2", "a.tar.bz2", "/bin/bzip2 -c", 0},
                      Tarball{"Tbz2", "a.tbz2", "/bin/bzip2 -c", 0}, Tarball{"TarXz", "a.tar.xz", "/usr/bin/xz -c", 0},
                      Tarball{"Txz", "a.txz", "/usr/bin/xz -T2 -c", 0},
                      Tarball{"TarZst", "a.tar.zst", "/usr/bin/zstd -q -c", 0},
                      Tarball{"TarLzma", "a.tar.lzma", "/usr/bin/xz --format=lzma -c", 0},
                      Tarball{"BigTarGz", "big.tar.gz", "/bin/gzip -1 -c", std::size_t{20} << 20}),
    [](const ::testing::TestParamInfo<Tarball>& info) { return std::string(info.param.name); });

// What the module answers for an archive: the listing's code, and each
// listed item's code in memory; an item that comes is its member's bytes.
struct Answers {
  int listing = 0;
  std::vector<std::pair<std::string, int>> items;
  bool operator==(const Answers& o) const { return listing == o.listing && items == o.items; }
};

Answers AnswersFor(const std::string& archive, const Contents& members) {
  Answers answers;
  host::HLOCAL block = nullptr;
  answers.listing = PluginUnderTest().getArchiveInfoW(Wide(archive).c_str(), 0, 0, &block);
  std::vector<host::fileInfoW> records;
  for (auto* r = static_cast<const host::fileInfoW*>(block); r != nullptr && r->method[0] != 0; ++r)
    records.push_back(*r);
  if (block != nullptr) platform::LocalRelease(block);
  for (const host::fileInfoW& r : records) {
    std::string bytes;
    const int code = GetToMemory(archive, r.position, r.filesize, &bytes);
    answers.items.emplace_back(ItemPath(r), code);
    const auto member = members.find(ItemPath(r));
    if (code == 0) {
      EXPECT_TRUE(member != members.end() && bytes == member->second) << archive << ": " << ItemPath(r);
    }
  }
  return answers;
}

std::ostream& operator<<(std::ostream& out, const Answers& a) {
  out << "listing " << a.listing << ":";
  for (const auto& [path, code] : a.items) out << " " << path << "=" << code;
  return out;
}

// A tarball damaged answers as a plain tar with the same damage: its stream
// cut (as the tar the engine decodes up to the cut), a header of its tar
// broken, its tar cut inside a member (whose header claims bytes past the
// end). A stream that fails its check offers nothing of the tar; no item
// ever comes with bytes other than its member's.
TEST(DamagedTarball, AnswersAsThePlainTarWithTheSameDamage) {
  TempFolder tmp;
  MakeTarball(tmp, Tarball{"TarGz", "a.tar.gz", "/bin/gzip -c", 0});
  const std::string tar = ReadFile(tmp / "a.tar"), gz = ReadFile(tmp / "a.tar.gz");
  ASSERT_GT(tar.size(), 4096u);
  const auto gzipped = [&](const std::string& name, const std::string& bytes) {
    WriteFile(tmp / (name + ".tar"), bytes);
    const ToolResult r = RunTool({"/bin/sh", "-c", "/bin/gzip -c < '" + ToolPath(tmp / (name + ".tar")) + "' > '" +
                                                       ToolPath(tmp / (name + ".tar.gz")) + "'"});
    ASSERT_EQ(r.status, 0) << r.err;
  };

  // The stream cut: the plain tar is what the engine decodes up to the cut.
  WriteFile(tmp / "cut.tar.gz", gz.substr(0, gz.size() * 3 / 5));
  RunTool({"/bin/sh", "-c", "/usr/bin/7z x -so '" + ToolPath(tmp / "cut.tar.gz") + "' > '" +
                                ToolPath(tmp / "cut.tar") + "' 2>/dev/null"});
  ASSERT_GT(ReadFile(tmp / "cut.tar").size(), 512u);
  // The second header's checksum broken.
  std::string broken = tar;
  const std::size_t second = 512 + ((kTarPictures.begin()->second.size() + 511) / 512) * 512;
  broken[second + 148] = broken[second + 148] == '1' ? '2' : '1';
  gzipped("broken", broken);
  // The tar cut inside its last member.
  gzipped("short", tar.substr(0, tar.size() - 20000));

  Contents members = kTarPictures;
  for (const char* name : {"cut", "broken", "short"}) {
    SCOPED_TRACE(name);
    const Answers plain = AnswersFor(tmp / (std::string(name) + ".tar"), members);
    EXPECT_EQ(AnswersFor(tmp / (std::string(name) + ".tar.gz"), members), plain);
  }

  // A stream whose bytes fail the gzip check: the tar's items are not
  // offered; its one item fails as it fails in 7z x.
  std::string bad = gz;
  for (std::size_t i = gz.size() / 2; i < gz.size() / 2 + 16; ++i) bad[i] = static_cast<char>(bad[i] ^ 0x55);
  WriteFile(tmp / "bad.tar.gz", bad);
  const Answers answers = AnswersFor(tmp / "bad.tar.gz", members);
  ASSERT_EQ(answers.items.size(), 1u) << answers;
  EXPECT_NE(answers.items[0].second, 0);
}

TEST(ExtractSolidArchive, EveryItemAs7zWrites) {
  for (const char* solid : {"-ms=on", "-ms=off"}) {
    TempFolder tmp;
    MakeArchive(tmp / "a.7z", tmp / "src", kPictures, {solid});
    Delivery::Reset();
    EXPECT_EQ(ExtractAll(tmp / "a.7z"), 0);
    EXPECT_TRUE(Delivery::items == ExtractWith7z(tmp / "a.7z", tmp / "ref")) << solid;
    EXPECT_TRUE(Delivery::offsetsInOrder);
    EXPECT_GT(Delivery::calls, kPictures.size());  // the big item came in pieces
  }
}

TEST(ExtractSolidArchive, StopOnTheFirstChunk) {
  TempFolder tmp;
  MakeArchive(tmp / "a.7z", tmp / "src", kPictures, {"-ms=on"});
  Delivery::Reset(1);
  EXPECT_EQ(ExtractAll(tmp / "a.7z"), 0);
  EXPECT_EQ(Delivery::calls, 1u);
}

TEST(ExtractSolidArchive, DamagedItemIsCountedAndTheOthersArrive) {
  TempFolder tmp;
  MakeArchive(tmp / "a.7z", tmp / "src", kPictures, {"-ms=off", "-mx=1"});
  std::string bad = ReadFile(tmp / "a.7z");
  for (std::size_t i = bad.size() / 2; i < bad.size() / 2 + 64; ++i) bad[i] = static_cast<char>(bad[i] ^ 0x5A);
  WriteFile(tmp / "bad.7z", bad);
  Delivery::Reset();
  EXPECT_EQ(ExtractAll(tmp / "bad.7z"), 6);
  EXPECT_EQ(Delivery::items["a.png"], kPictures.at("a.png"));
  EXPECT_EQ(Delivery::items["d.bin"], kPictures.at("d.bin"));
  EXPECT_EQ(Delivery::items["docs/c.txt"], kPictures.at("docs/c.txt"));
}

TEST(ExtractSolidArchive, NothingToDeliverOrNothingThere) {
  TempFolder tmp;
  MakeArchive(tmp / "empty.zip", tmp / "src", {{"zero.txt", ""}}, {"-tzip"});
  Delivery::Reset();
  EXPECT_EQ(ExtractAll(tmp / "empty.zip"), 0);
  EXPECT_EQ(Delivery::calls, 0u);
  MakeFolders(tmp / "folder.7z");
  EXPECT_EQ(ExtractAll(tmp / "folder.7z"), 6);
  EXPECT_EQ(ExtractAll(tmp / "none.7z"), 6);
  WriteFile(tmp / "junk.7z", "not an archive at all");
  EXPECT_EQ(ExtractAll(tmp / "junk.7z"), 6);
  EXPECT_EQ(Delivery::calls, 0u);
}

// spi-host's commands: get in both modes, walk, dump.
class SpiHost : public ::testing::Test {
 protected:
  void SetUp() override { MakeArchive(tmp_ / "a.7z", tmp_ / "src", kPictures, {"-ms=on"}); }
  // spi-host COMMAND PLUGIN ARGS..., run in folder `in` when one is given.
  ToolResult Host(const std::string& command, const std::vector<std::string>& args, const std::string& in = "") {
    std::vector<std::string> argv = {TAVU_SPI_HOST_PATH, command, TAVU_PLUGIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    if (in.empty()) return RunTool(argv);
    std::string line = "cd '" + ToolPath(in) + "' && exec";
    for (const std::string& a : argv) line += " '" + ToolPath(a) + "'";
    return RunTool({"/bin/sh", "-c", line});
  }
  TempFolder tmp_;
};

TEST_F(SpiHost, GetWalkDump) {
  const HostULong big = [&] {
    for (const auto& r : WideListing(tmp_ / "a.7z"))
      if (ItemPath(r) == "docs/img/b.png") return r.position;
    return HostULong{99};
  }();
  ToolResult r;
  if constexpr (!kTargetWindows) {  // started in a folder through the Linux shell
    MakeFolders(tmp_ / "here");
    r = Host("get", {tmp_ / "a.7z", std::to_string(big)}, tmp_ / "here");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(tmp_ / "here/b.png") == kPictures.at("docs/img/b.png"));
  }
  MakeFolders(tmp_ / "dir");
  r = Host("get", {tmp_ / "a.7z", std::to_string(big), tmp_ / "dir"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFile(tmp_ / "dir/b.png") == kPictures.at("docs/img/b.png"));

  r = Host("walk", {tmp_ / "a.7z"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("walked 4 items"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("crc ok 4, mismatched 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("items/s"), std::string::npos);
  EXPECT_NE(r.out.find("MB/s"), std::string::npos);

  MakeFolders(tmp_ / "dump");
  r = Host("dump", {tmp_ / "a.7z", tmp_ / "dump"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& [path, bytes] : kPictures) EXPECT_TRUE(ReadFile(tmp_ / ("dump/" + path)) == bytes) << path;
}

TEST_F(SpiHost, WalkReportsFailedItems) {
  std::string bad = ReadFile(tmp_ / "a.7z");
  for (std::size_t i = bad.size() / 2; i < bad.size() / 2 + 64; ++i) bad[i] = static_cast<char>(bad[i] ^ 0x5A);
  WriteFile(tmp_ / "bad.7z", bad);
  const ToolResult r = Host("walk", {tmp_ / "bad.7z"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("GetFile failed: 6"), std::string::npos) << r.err;
}

}  // namespace
