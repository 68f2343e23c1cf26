// Opening archives: the order in which formats are offered a file, how the
// open loop reacts to each answer of a handler, the default item name, the
// file stream and the open callback the engine reads through, and the
// password retries of a real encrypted archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "engine/codecs.h"
#include "engine/engine_text.h"
#include "engine/in_file_stream.h"
#include "engine/open_archive.h"
#include "engine/open_callback.h"
#include "engine/prop_variant.h"
#include "platform/engine_string.h"
#include "tests/support/archive_maker.h"
#include "tests/unit/engine_test_support.h"

namespace {

using engine::CCodecs;
using engine::CInFileStream;
using engine::COpenCallbackImp2;
using engine::ComPtr;
using engine::IInArchive;
using engine::PropValue;
using namespace engine_tests;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// Bytes of a test file: `size` zero bytes with `pieces` written over them at
// their offsets.
std::string Bytes(std::size_t size, const std::vector<std::pair<std::size_t, std::string>>& pieces = {}) {
  std::string bytes(size, '\0');
  for (const auto& [at, piece] : pieces) bytes.replace(at, piece.size(), piece);
  return bytes;
}

const std::string kZipSignature("PK\x03\x04", 4);
const std::string kRarSignature("Rar!\x1A\x07\x00", 7);
const std::string kIsoSignature("CD001");
const std::string kUdfSignature("BEA01");

// A RAR volume header as the volume rule looks for it: the marker, then the
// archive header's type 0x73 at byte 9 and non-zero flags at byte 10.
std::string RarVolumeHead(char flags) {
  std::string head = Bytes(32, {{0, kRarSignature}});
  head[9] = 0x73;
  head[10] = flags;
  return head;
}

// The scripted handler module (tests/fakes/fake_handlers.cpp) as the whole
// engine of a folder. The test holds its own load of the same file to steer
// it; the table loads that same module instance.
class ScriptedEngine {
 public:
  explicit ScriptedEngine(const char* formats = nullptr) {
    const std::string module = folder_ / platform::kEngineModuleName;
    PlaceFake("fake_handlers", module);
    if (!steer_.Load(module)) throw std::runtime_error("cannot load " + module);
    if (formats != nullptr) Call<void (*)(const char*)>("FakeSetFormats")(formats);
    codecs_ = new CCodecs;
    if (codecs_->LoadEnginesFrom(AsFolder(folder_)) != engine::S_OK) throw std::runtime_error("load failed");
  }

  struct Outcome {
    HRESULT result = -1;
    std::string log;  // the formats whose Open ran, in order
    int formatIndex = -1;
    std::u16string defaultItemName;
    int liveWhileHeld = -1;  // handler objects alive while the caller holds the result
  };

  // Writes `bytes` to a file of that name and opens it with the given script.
  Outcome Open(const std::string& fileName, const std::string& bytes, const char* script) {
    WriteFile(folder_ / fileName, bytes);
    Call<void (*)(const char*)>("FakeSetScript")(script);
    Outcome outcome;
    ComPtr<COpenCallbackImp2> callback(new COpenCallbackImp2(engine_tests::TestPrompt()));
    {
      ComPtr<IInArchive> archive;
      outcome.result = engine::OpenArchiveFile(codecs_.get(), U16(folder_ / fileName), &archive, &outcome.formatIndex,
                                               &outcome.defaultItemName, callback.get());
      EXPECT_EQ(outcome.result == engine::S_OK, static_cast<bool>(archive));
      outcome.liveWhileHeld = LiveObjects();
    }
    outcome.log = Call<const char* (*)()>("FakeOpenLog")();
    return outcome;
  }

  int LiveObjects() { return Call<int (*)()>("FakeLiveObjects")(); }
  CCodecs& codecs() { return *codecs_.get(); }

 private:
  template <class Fn>
  Fn Call(const char* name) {
    auto fn = reinterpret_cast<Fn>(steer_.Symbol(name));
    if (fn == nullptr) throw std::runtime_error(std::string("fake lacks ") + name);
    return fn;
  }

  TempFolder folder_;
  platform::Library steer_;
  ComPtr<CCodecs> codecs_;
};

// ---- the open loop ----

TEST(OpenLoop, EachAnswerOfAHandler) {
  // Formats f0 to f3; f2 also lists f2x with the additional extension ".inner".
  ScriptedEngine engine;
  struct Case {
    const char* file;
    const char* script;
    HRESULT result;
    const char* log;
    int formatIndex = -1;  // checked on success
    std::u16string defaultItemName = u"";
  };
  const std::vector<Case> cases = {
      // The extension's format first, then the table order.
      {"x.f2", "dddk", engine::S_OK, "2013", 3, u"x"},
      {"x.F2X", "ddkd", engine::S_OK, "2", 2, u"x.inner"},
      {"x.none", "dddd", engine::S_FALSE, "0123"},
      // A failure is remembered while later formats decline.
      {"x.none", "dedd", engine::E_FAIL, "0123"},
      // E_ABORT stops all trying.
      {"x.none", "deak", engine::E_ABORT, "012"},
      // No object: the next format; a failed creation or a refused coder list
      // ends the open before any Open runs.
      {"x.none", "nddk", engine::S_OK, "123", 3, u"x"},
      {"x.f0", "ncdk", engine::E_OUTOFMEMORY, ""},
      {"x.none", "sddk", engine::E_NOTIMPL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " " << c.script);
    const ScriptedEngine::Outcome got = engine.Open(c.file, Bytes(64), c.script);
    EXPECT_EQ(got.result, c.result);
    // No '!' in the log: every handler found the stream at its start.
    EXPECT_EQ(got.log, c.log);
    if (c.result == engine::S_OK) {
      EXPECT_EQ(got.formatIndex, c.formatIndex);
      EXPECT_EQ(U8(got.defaultItemName), U8(c.defaultItemName));
    }
    // Declined handlers are released at once; only the caller's stays.
    EXPECT_EQ(got.liveWhileHeld, c.result == engine::S_OK ? 1 : 0);
    EXPECT_EQ(engine.LiveObjects(), 0);
  }
}

TEST(OpenLoop, FormatWithoutExtensionsNamesItemsAfterTheFile) {
  ScriptedEngine engine("bare,,,");
  for (const auto& [file, name] : std::vector<std::pair<std::string, std::string>>{
           {"photo.dat", "photo"}, {"a.b.c", "a.b"}, {"noext", "[Content]"}}) {
    const ScriptedEngine::Outcome got = engine.Open(file, Bytes(16), "k");
    ASSERT_EQ(got.result, engine::S_OK) << file;
    EXPECT_EQ(U8(got.defaultItemName), name) << file;
  }
}

TEST(OpenLoop, MissingFileGivesTheSystemErrorCode) {
  ScriptedEngine engine;
  TempFolder folder;
  ComPtr<COpenCallbackImp2> callback(new COpenCallbackImp2(engine_tests::TestPrompt()));
  ComPtr<IInArchive> archive;
  int formatIndex = -1;
  std::u16string name;
  // "No such file" is 2 on both targets (ENOENT, ERROR_FILE_NOT_FOUND).
  EXPECT_EQ(engine::OpenArchiveFile(&engine.codecs(), U16(folder / "missing.f0"), &archive, &formatIndex, &name,
                                    callback.get()),
            2);
  EXPECT_FALSE(archive);
}

TEST(OpenLoop, EmptyTableClaimsNothing) {
  TempFolder folder;
  WriteFile(folder / "a.7z", Bytes(64));
  ComPtr<CCodecs> codecs(new CCodecs);
  ComPtr<COpenCallbackImp2> callback(new COpenCallbackImp2(engine_tests::TestPrompt()));
  ComPtr<IInArchive> archive;
  int formatIndex = -1;
  std::u16string name;
  EXPECT_EQ(engine::OpenArchiveFile(codecs.get(), U16(folder / "a.7z"), &archive, &formatIndex, &name, callback.get()),
            engine::S_FALSE);
}

// ---- ranking ----

// zip 0, rar 1, iso 2 (also "img"), udf 3 (also "iso"), split 4 ("001"); only
// split has no signature.
constexpr char kRankingTable[] =
    "zip,zip,,504B0304;rar,rar,,526172211A0700;iso,iso img,,4344303031;udf,udf iso,,4245413031;split,001,,";

TEST(Ranking, OrderInWhichFormatsAreOffered) {
  ScriptedEngine engine(kRankingTable);
  const std::size_t scanEnd = 204800;  // the signature scan reads 200 KiB
  struct Case {
    const char* label;
    const char* file;
    std::string bytes;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"no format lists the extension: by signature position", "data.bin",
       Bytes(8000, {{0, kRarSignature}, {5000, kZipSignature}}), "10324"},
      {"udf found before iso stays there", "data.bin",
       Bytes(8000, {{10, kZipSignature}, {50, kUdfSignature}, {100, kIsoSignature}}), "03214"},
      {"udf found right after iso is tried first", "data.bin",
       Bytes(8000, {{100, kIsoSignature}, {200, kUdfSignature}}), "32014"},
      {"udf found after iso but not right after it", "data.bin",
       Bytes(8000, {{100, kIsoSignature}, {150, kZipSignature}, {200, kUdfSignature}}), "20314"},
      {"a signature that ends where the scan ends is found", "data.bin",
       Bytes(scanEnd + 5000, {{scanEnd - 7, kRarSignature}}), "10324"},
      {"a signature that runs past the scan's end is not", "data.bin",
       Bytes(scanEnd + 5000, {{scanEnd - 2, kUdfSignature}}), "01324"},
      {"one matching extension: no scan", "a.zip", Bytes(8000, {{0, kRarSignature}}), "01234"},
      {"one matching extension ignores other signatures", "photo.img", Bytes(8000, {{0, kUdfSignature}}), "20134"},
      {"two matching extensions: scan, then the udf rule", "photo.ISO", Bytes(8000, {{0, kZipSignature}}), "03214"},
      {"rar volume header under .001", "archive.part1.001", RarVolumeHead(1), "14023"},
      {"rar marker without volume flags", "archive.001", RarVolumeHead(0), "40123"},
      {"rar volume header in a file of 15 bytes", "archive.001", RarVolumeHead(1).substr(0, 15), "40123"},
      {"rar volume header under another extension", "archive.002", RarVolumeHead(1), "10324"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(engine.Open(c.file, c.bytes, "ddddd").log, std::string(c.log));
  }
}

TEST(Ranking, EqualPositionsKeepTheGivenOrder) {
  // Two formats with the same signature, offered in either order.
  ScriptedEngine engine("a,a,,504B0304;b,b,,504B0304;c,c,,");
  const std::string head = Bytes(100, {{40, kZipSignature}});
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  EXPECT_EQ(engine::RankBySignature(engine.codecs(), {2, 1, 0}, bytes, head.size()), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(engine::RankBySignature(engine.codecs(), {0, 2, 1}, bytes, head.size()), (std::vector<int>{0, 1, 2}));
}

TEST(DefaultItemName, FromTheFileNameAndTheMatchedExtension) {
  struct Case {
    std::u16string file, ext, addExt, name;
  };
  const std::vector<Case> cases = {
      {u"file.tar.gz", u"gz", u"", u"file.tar"},
      {u"file.tgz", u"tgz", u".tar", u"file.tar"},
      {u"FILE.TGZ", u"tgz", u".tar", u"FILE.tar"},
      {u"a.gz", u"gz", u"", u"a"},
      {u"a.b.zip", u"gz", u".x", u"a.b.x"},  // the tail is not the extension: up to the last dot
      {u".gz", u"gz", u"", u"[Content]"},     // nothing before the tail, and the only dot is first
      {u"gz", u"gz", u"", u"[Content]"},
      {u".hidden", u"", u"", u"[Content]"},
      {u"noext", u"", u"", u"[Content]"},
      {u"a.", u"", u"", u"a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(U8(engine::DefaultItemName(c.file, c.ext, c.addExt)), U8(c.name)) << U8(c.file) << " / " << U8(c.ext);
}

// ---- the file stream ----

class FileStream : public ::testing::Test {
 protected:
  void Open(const std::string& bytes) {
    WriteFile(folder_ / "f.bin", bytes);
    ASSERT_EQ(stream_->Open(U16(folder_ / "f.bin")), 0u);
  }
  TempFolder folder_;
  ComPtr<CInFileStream> stream_{new CInFileStream};
};

TEST_F(FileStream, ReadsSeeksAndTellsItsSize) {
  Open("0123456789");
  char buffer[16] = {};
  engine::UInt32 got = 0;
  ASSERT_EQ(stream_->Read(buffer, 4, &got), engine::S_OK);
  EXPECT_EQ(std::string(buffer, got), "0123");

  struct Seek {
    engine::Int64 offset;
    engine::UInt32 origin;
    engine::UInt64 position;
  };
  for (const Seek& s : {Seek{7, 0, 7}, Seek{-2, 1, 5}, Seek{-3, 2, 7}, Seek{0, 2, 10}}) {
    engine::UInt64 position = 99;
    ASSERT_EQ(stream_->Seek(s.offset, s.origin, &position), engine::S_OK) << s.origin;
    EXPECT_EQ(position, s.position) << s.origin;
  }
  // At the end: S_OK with nothing read.
  got = 5;
  EXPECT_EQ(stream_->Read(buffer, sizeof buffer, &got), engine::S_OK);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(stream_->Seek(8, 0, nullptr), engine::S_OK);
  EXPECT_EQ(stream_->Read(buffer, sizeof buffer, &got), engine::S_OK);
  EXPECT_EQ(std::string(buffer, got), "89");

  EXPECT_EQ(stream_->Seek(0, 3, nullptr), engine::STG_E_INVALIDFUNCTION);
  engine::UInt64 size = 0;
  EXPECT_EQ(stream_->GetSize(&size), engine::S_OK);
  EXPECT_EQ(size, 10u);
}

TEST_F(FileStream, OneReadGivesAtMostFourMegabytes) {
  const std::size_t fourMiB = 0x400000;
  Open(std::string(fourMiB + 1000, 'x'));
  std::vector<char> buffer(fourMiB + 1000);
  engine::UInt32 got = 0;
  ASSERT_EQ(stream_->Read(buffer.data(), static_cast<engine::UInt32>(buffer.size()), &got), engine::S_OK);
  EXPECT_EQ(got, fourMiB);
  ASSERT_EQ(stream_->Read(buffer.data(), static_cast<engine::UInt32>(buffer.size()), &got), engine::S_OK);
  EXPECT_EQ(got, 1000u);
}

TEST_F(FileStream, OffersTheStreamAndTheSizeInterfaces) {
  Open("abc");
  ComPtr<engine::IInStream> in;
  ASSERT_EQ(stream_->QueryInterface(engine::IID_IInStream, reinterpret_cast<void**>(in.Receive())), engine::S_OK);
  ComPtr<engine::IStreamGetSize> sized;
  ASSERT_EQ(stream_->QueryInterface(engine::IID_IStreamGetSize, reinterpret_cast<void**>(sized.Receive())),
            engine::S_OK);
  engine::UInt64 size = 0;
  EXPECT_EQ(sized->GetSize(&size), engine::S_OK);
  EXPECT_EQ(size, 3u);
  void* other = &size;
  EXPECT_EQ(stream_->QueryInterface(engine::IID_IArchiveOpenCallback, &other), engine::E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

// ---- the open callback ----

class OpenCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(folder_ / "a.7z.001", "first volume");
    WriteFile(folder_ / "a.7z.002", "second");
    testing_support::MakeFolders(folder_ / "a.7z.003");
    ASSERT_TRUE(callback_->SetArchivePath(U16(AsFolder(folder_)), u"a.7z.001"));
  }
  std::u16string NameProperty() {
    PropValue value;
    EXPECT_EQ(callback_->GetProperty(engine::kpidName, value.Receive()), engine::S_OK);
    std::u16string name;
    EXPECT_EQ(engine::ReadText(value, &name), engine::S_OK);
    return name;
  }
  std::uint64_t SizeProperty() {
    PropValue value;
    EXPECT_EQ(callback_->GetProperty(engine::kpidSize, value.Receive()), engine::S_OK);
    EXPECT_EQ(value.type(), engine::VT_UI8);
    return value.raw().uhVal;
  }
  TempFolder folder_;
  ComPtr<COpenCallbackImp2> callback_{new COpenCallbackImp2(engine_tests::TestPrompt())};
};

TEST_F(OpenCallback, DescribesTheArchiveFile) {
  EXPECT_EQ(U8(NameProperty()), "a.7z.001");
  EXPECT_EQ(SizeProperty(), 12u);
  platform::FileStatus status;
  ASSERT_TRUE(platform::QueryFileStatus(U16(folder_ / "a.7z.001"), &status));
  struct Expected {
    engine::PROPID id;
    std::uint16_t type;
    std::uint64_t value;
  };
  for (const Expected& e : {Expected{engine::kpidIsDir, engine::VT_BOOL, 0},
                            Expected{engine::kpidAttrib, engine::VT_UI4, status.attributes},
                            Expected{engine::kpidMTime, engine::VT_FILETIME, status.lastWriteTime},
                            Expected{engine::kpidPath, engine::VT_EMPTY, 0}}) {
    SCOPED_TRACE(e.id);
    PropValue value;
    ASSERT_EQ(callback_->GetProperty(e.id, value.Receive()), engine::S_OK);
    ASSERT_EQ(value.type(), e.type);
    const engine::FILETIME t = value.raw().filetime;
    switch (e.type) {
      case engine::VT_BOOL: EXPECT_EQ(value.raw().boolVal != 0, e.value != 0); break;
      case engine::VT_UI4: EXPECT_EQ(value.raw().ulVal, e.value); break;
      case engine::VT_FILETIME: EXPECT_EQ((static_cast<std::uint64_t>(t.high) << 32) | t.low, e.value); break;
      default: break;
    }
  }
}

TEST_F(OpenCallback, VolumesComeFromTheArchiveFolderAndBecomeTheDescribedFile) {
  ComPtr<engine::IArchiveOpenVolumeCallback> volumes;
  ASSERT_EQ(callback_->QueryInterface(engine::IID_IArchiveOpenVolumeCallback, reinterpret_cast<void**>(volumes.Receive())),
            engine::S_OK);
  ComPtr<engine::IInStream> stream;
  ASSERT_EQ(volumes->GetStream(engine::ToEngineText(u"a.7z.002").c_str(), stream.Receive()), engine::S_OK);
  ASSERT_TRUE(stream);
  char buffer[16] = {};
  engine::UInt32 got = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof buffer, &got), engine::S_OK);
  EXPECT_EQ(std::string(buffer, got), "second");
  EXPECT_EQ(U8(NameProperty()), "a.7z.002");
  EXPECT_EQ(SizeProperty(), 6u);

  // A missing volume and a folder are declined, without a stream.
  for (const char16_t* name : {u"a.7z.004", u"a.7z.003"}) {
    engine::IInStream* none = stream.get();
    EXPECT_EQ(volumes->GetStream(engine::ToEngineText(name).c_str(), &none), engine::S_FALSE) << U8(name);
    EXPECT_EQ(none, nullptr);
  }
}

TEST_F(OpenCallback, OffersVolumesAndThePasswordOnly) {
  void* object = nullptr;
  for (const engine::GUID& iid : {engine::IID_IUnknown, engine::IID_IArchiveOpenVolumeCallback,
                                  engine::IID_ICryptoGetTextPassword}) {
    ASSERT_EQ(callback_->QueryInterface(iid, &object), engine::S_OK);
    static_cast<engine::IUnknown*>(object)->Release();
  }
  for (const engine::GUID& iid : {engine::IID_IArchiveOpenCallback, engine::IID_IInStream}) {
    object = &object;
    EXPECT_EQ(callback_->QueryInterface(iid, &object), engine::E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
}

TEST_F(OpenCallback, AsksForThePasswordAsAnOpen) {
  ScriptedUserAtPrompt user({Ok(u"pässword")});
  engine_tests::TestPrompt().BeginArchive(U16(folder_ / "a.7z.001"));
  engine::BSTR text = nullptr;
  ASSERT_EQ(callback_->CryptoGetTextPassword(&text), engine::S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(U8(engine::FromEngineText(text)), "pässword");
  EXPECT_EQ(platform::EngineStringByteLength(text), 8 * sizeof(wchar_t));
  platform::FreeEngineString(text);
  ASSERT_EQ(ScriptedUser::questions.size(), 1u);
  EXPECT_TRUE(ScriptedUser::questions[0].atOpen);
}

// ---- the real engine: volumes and passwords ----

class RealEngineOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_REAL_ENGINE();
    codecs_ = new CCodecs;
    ASSERT_EQ(codecs_->LoadEnginesFrom(RealEngineFolder()), engine::S_OK);
  }
  bool Open(const std::string& path, std::u16string* name = nullptr) {
    archive_.Reset();
    std::u16string ignored;
    return engine::OpenWithPassword(codecs_.get(), engine_tests::TestPrompt(), U16(path), &archive_, name != nullptr ? name : &ignored);
  }
  engine::UInt32 ItemCount() {
    engine::UInt32 count = 0;
    EXPECT_EQ(archive_->GetNumberOfItems(&count), engine::S_OK);
    return count;
  }
  const std::vector<platform::PasswordQuestion>& Questions() { return ScriptedUser::questions; }

  TempFolder folder_;
  // Declared after the table: the archive goes first.
  ComPtr<CCodecs> codecs_;
  ComPtr<IInArchive> archive_;
};

TEST_F(RealEngineOpen, SplitArchiveReadsItsVolumesThroughTheCallback) {
  testing_support::MakeArchive(folder_ / "a.7z", folder_ / "src", {{"big.bin", testing_support::NoiseBytes(50000, 7)}},
                               {"-v20k"});
  const std::uint64_t total = ReadFile(folder_ / "a.7z.001").size() + ReadFile(folder_ / "a.7z.002").size() +
                              ReadFile(folder_ / "a.7z.003").size();
  std::u16string name;
  ASSERT_TRUE(Open(folder_ / "a.7z.001", &name));
  // The split format's one item is the joined archive.
  EXPECT_EQ(U8(name), "a.7z");
  ASSERT_EQ(ItemCount(), 1u);
  PropValue size;
  ASSERT_EQ(archive_->GetProperty(0, engine::kpidSize, size.Receive()), engine::S_OK);
  EXPECT_EQ(engine::ReadUnsigned(size), total);
}

class EncryptedHeaders : public RealEngineOpen {
 protected:
  void SetUp() override {
    RealEngineOpen::SetUp();
    if (IsSkipped()) return;
    for (const char* name : {"one.7z", "two.7z"})
      testing_support::MakeArchive(folder_ / name, folder_ / "src", {{"secret.txt", "s"}}, {"-mhe=on", "-psecret"});
  }
};

TEST_F(EncryptedHeaders, WrongPasswordIsAskedForAgainWithTheRetryWording) {
  ScriptedUserAtPrompt user({Ok(u"wrong"), Ok(u"secret")});
  ASSERT_TRUE(Open(folder_ / "one.7z"));
  EXPECT_EQ(ItemCount(), 1u);
  ASSERT_EQ(Questions().size(), 2u);
  EXPECT_TRUE(Questions()[0].atOpen);
  EXPECT_FALSE(Questions()[0].retry);
  EXPECT_TRUE(Questions()[1].atOpen);
  EXPECT_TRUE(Questions()[1].retry);
  EXPECT_FALSE(engine_tests::TestPrompt().ShouldRetry());
}

TEST_F(EncryptedHeaders, SkipArchiveEndsTheRetriesForThatArchiveOnly) {
  ScriptedUserAtPrompt user({Ok(u"wrong"), SkipArchive(), Ok(u"secret")});
  EXPECT_FALSE(Open(folder_ / "one.7z"));
  EXPECT_EQ(Questions().size(), 2u);
  // The same archive again: no question, and no open.
  EXPECT_FALSE(Open(folder_ / "one.7z"));
  EXPECT_EQ(Questions().size(), 2u);
  // Another archive is asked for again.
  EXPECT_TRUE(Open(folder_ / "two.7z"));
  EXPECT_EQ(Questions().size(), 3u);
}

TEST_F(EncryptedHeaders, NextArchiveGetsTheRememberedPassword) {
  ScriptedUserAtPrompt user({Ok(u"secret")});
  EXPECT_TRUE(Open(folder_ / "one.7z"));
  EXPECT_TRUE(Open(folder_ / "two.7z"));
  EXPECT_EQ(Questions().size(), 1u);
}

// The path keeps the prompt's memory of the earlier question; the failed
// open that follows asks nothing and must end at once.
TEST_F(EncryptedHeaders, SamePathReplacedByANonArchiveFailsWithoutAQuestion) {
  ScriptedUserAtPrompt user({Ok(u"secret")});
  ASSERT_TRUE(Open(folder_ / "one.7z"));
  archive_.Reset();  // lets go of the file, which Windows will not overwrite while it is open
  WriteFile(folder_ / "one.7z", "this is not an archive\n");
  EXPECT_FALSE(Open(folder_ / "one.7z"));
  EXPECT_EQ(Questions().size(), 1u);
}

TEST_F(RealEngineOpen, FailedOpenThatAskedNothingIsNotRepeated) {
  ScriptedUserAtPrompt user;
  WriteFile(folder_ / "notes.7z", "this is not an archive\n");
  EXPECT_FALSE(Open(folder_ / "notes.7z"));
  EXPECT_TRUE(Questions().empty());
  EXPECT_FALSE(engine_tests::TestPrompt().ShouldRetry());
  // A file that is not there ends the request.
  EXPECT_THROW(Open(folder_ / "missing.7z"), std::runtime_error);
}

}  // namespace
