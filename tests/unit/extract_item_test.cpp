// Item extraction: the output of the kept item (memory of known and unknown
// size, files), the extract callback's bookkeeping, and ExtractItem against
// the real engine with the password question answered by a scripted user.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/codecs.h"
#include "engine/decoded_item_sink.h"
#include "engine/extract_callback.h"
#include "engine/extract_item.h"
#include "engine/open_archive.h"
#include "platform/memory.h"
#include "plugin/host_output.h"
#include "plugin/solid_archive_extract_callback.h"
#include "plugin/whole_archive.h"
#include "tests/support/archive_maker.h"
#include "tests/unit/engine_test_support.h"

namespace {

using ItemOutput = plugin::HostOutput;
using namespace engine_tests;
using testing_support::ReadFile;
using testing_support::TempFolder;

std::string Bytes(void* block, std::size_t size) { return std::string(static_cast<const char*>(block), size); }

// The item decoded as a request of the module decodes it: the output opened
// with the record's size, handed over when the engine delivered it whole;
// the host's code.
int Decode(engine::IInArchive* archive, std::uint32_t index, std::uint64_t size, ItemOutput& out,
           bool askOwnPassword = false, engine::PasswordPrompt& prompt = TestPrompt()) {
  switch (out.Open(size)) {
    case ItemOutput::OpenResult::NoMemory: return 4;
    case ItemOutput::OpenResult::CannotCreate: return 9;
    case ItemOutput::OpenResult::Ok: break;
  }
  switch (engine::ExtractItem(archive, index, out, askOwnPassword, prompt)) {
    case engine::ExtractOutcome::Delivered: return out.Finish() ? 0 : out.toMemory() ? 4 : 9;
    case engine::ExtractOutcome::OutOfMemory: out.Discard(); return 4;
    case engine::ExtractOutcome::Failed: out.Discard(); return 6;
  }
  return 8;
}

TEST(ItemOutput, KnownSizeRefusesAWriteThatWouldPassIt) {
  void* block = nullptr;
  ItemOutput out = ItemOutput::ToMemory(&block);
  ASSERT_EQ(out.Open(100), ItemOutput::OpenResult::Ok);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(out.Append(std::string(90, 'a').data(), 90), engine::S_OK);
  EXPECT_EQ(out.Append(std::string(30, 'b').data(), 30), engine::S_FALSE);
  EXPECT_TRUE(out.failed());
  EXPECT_FALSE(out.outOfMemory());
  EXPECT_EQ(out.length(), 90u);  // nothing of the refused write was copied
  out.Discard();
  EXPECT_EQ(block, nullptr);
}

// The record's size is the archive's word: a block holds what was written,
// and bytes short of the stated size are no item, whatever size is claimed
// (a 32-bit process could not even reserve the 3.7 GB one up front).
TEST(ItemOutput, ShortOfTheStatedSizeIsNotHandedOver) {
  for (const std::uint32_t stated : {8u, 3'700'000'000u}) {
    SCOPED_TRACE(stated);
    void* block = nullptr;
    ItemOutput out = ItemOutput::ToMemory(&block);
    ASSERT_EQ(out.Open(stated), ItemOutput::OpenResult::Ok);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(out.Append("abc", 3), engine::S_OK);
    EXPECT_FALSE(out.whole());
    EXPECT_FALSE(out.Finish());
    EXPECT_EQ(block, nullptr);
  }
  TempFolder tmp;
  ItemOutput file = ItemOutput::ToFile(tmp / "short.bin");
  ASSERT_EQ(file.Open(8), ItemOutput::OpenResult::Ok);
  ASSERT_EQ(file.Append("abc", 3), engine::S_OK);
  EXPECT_FALSE(file.Finish());
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(tmp.path())));
}

// An item bigger than what is taken up front grows to its stated size and
// arrives whole.
TEST(ItemOutput, StatedSizeBeyondTheUpFrontLimitGrowsToIt) {
  const std::size_t size = ItemOutput::kUpFrontLimit + 300000;
  void* block = nullptr;
  ItemOutput out = ItemOutput::ToMemory(&block);
  ASSERT_EQ(out.Open(static_cast<std::uint32_t>(size)), ItemOutput::OpenResult::Ok);
  const std::string piece = testing_support::NoiseBytes(1 << 20, 9);
  for (std::size_t at = 0; at < size; at += piece.size()) {
    const auto n = static_cast<std::uint32_t>(std::min(piece.size(), size - at));
    ASSERT_EQ(out.Append(piece.data(), n), engine::S_OK) << at;
  }
  EXPECT_TRUE(out.whole());
  ASSERT_TRUE(out.Finish());
  const auto* bytes = static_cast<const char*>(block);
  for (std::size_t at = 0; at < size; at += piece.size()) {
    const std::size_t n = std::min(piece.size(), size - at);
    ASSERT_EQ(std::memcmp(bytes + at, piece.data(), n), 0) << at;
  }
  platform::LocalRelease(block);
}

TEST(ItemOutput, UnknownSizeGrowsToExactlyWhatWasWritten) {
  void* block = nullptr;
  ItemOutput out = ItemOutput::ToMemory(&block);
  ASSERT_EQ(out.Open(0), ItemOutput::OpenResult::Ok);
  std::string all;
  for (const std::size_t n : {10u, 20u, 5u, 200000u}) {
    const std::string piece = testing_support::NoiseBytes(n, static_cast<unsigned>(n));
    ASSERT_EQ(out.Append(piece.data(), static_cast<std::uint32_t>(n)), engine::S_OK);
    all += piece;
  }
  ASSERT_TRUE(out.Finish());
  EXPECT_EQ(out.length(), all.size());
  EXPECT_TRUE(Bytes(block, all.size()) == all);
  platform::LocalRelease(block);
}

TEST(ItemOutput, FileHoldsOnlyTheLastAttemptAndAFailureLeavesWhatWasThere) {
  TempFolder tmp;
  const std::string path = tmp / "item.bin";
  {
    ItemOutput out = ItemOutput::ToFile(path);
    ASSERT_EQ(out.Open(0), ItemOutput::OpenResult::Ok);
    ASSERT_EQ(out.Append("garbage of a wrong password", 27), engine::S_OK);
    ASSERT_TRUE(out.Restart());
    ASSERT_EQ(out.Append("right", 5), engine::S_OK);
    ASSERT_TRUE(out.Finish());
  }
  EXPECT_EQ(ReadFile(path), "right");
  {
    ItemOutput out = ItemOutput::ToFile(path);
    ASSERT_EQ(out.Open(5), ItemOutput::OpenResult::Ok);
    ASSERT_EQ(out.Append("part", 4), engine::S_OK);
    EXPECT_EQ(ReadFile(path), "right");  // half an item is never under the item's name
  }  // gone without Finish: a failure, which leaves the file that was there
  EXPECT_EQ(ReadFile(path), "right");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
  {
    ItemOutput out = ItemOutput::ToFile(path);
    ASSERT_EQ(out.Open(0), ItemOutput::OpenResult::Ok);
    out.Discard();
  }
  EXPECT_EQ(ReadFile(path), "right");
  testing_support::MakeFolders(tmp / "fresh");
  {
    ItemOutput out = ItemOutput::ToFile(tmp / "fresh/new.bin");
    ASSERT_EQ(out.Open(0), ItemOutput::OpenResult::Ok);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp / "fresh"), {}), 0);
  // A file has no capacity: an item longer than its stated size (an item
  // past 4 GiB states only the low 32 bits) is written whole.
  {
    ItemOutput out = ItemOutput::ToFile(path);
    ASSERT_EQ(out.Open(3), ItemOutput::OpenResult::Ok);
    ASSERT_EQ(out.Append("0123456789", 10), engine::S_OK);
    ASSERT_TRUE(out.Finish());
  }
  EXPECT_EQ(ReadFile(path), "0123456789");
  ItemOutput missing = ItemOutput::ToFile(tmp / "no/such/folder/x");
  EXPECT_EQ(missing.Open(1), ItemOutput::OpenResult::CannotCreate);
}

// The callback counts every failed item, not only the target's, and only a
// failed data or checksum result marks the password as suspect.
TEST(ExtractCallback, CountsFailedItemsAndSuspectsThePassword) {
  engine::PasswordPrompt prompt([](const platform::PasswordQuestion&) { return Ok(u"x"); });
  prompt.BeginArchive(u"a");
  (void)prompt.GetPassword(false);
  engine::ComPtr<engine::CExtractCallbackImp> callback(new engine::CExtractCallbackImp(prompt));
  void* block = nullptr;
  ItemOutput out = ItemOutput::ToMemory(&block);
  ASSERT_EQ(out.Open(4), ItemOutput::OpenResult::Ok);
  callback->Setup(&out, 3, nullptr);
  for (engine::UInt32 index = 0; index <= 3; ++index) {
    engine::ISequentialOutStream* stream = nullptr;
    ASSERT_EQ(callback->GetStream(index, &stream, 0), engine::S_OK);
    engine::UInt32 processed = 0;
    EXPECT_EQ(stream->Write("data", 4, &processed), engine::S_OK);
    EXPECT_EQ(processed, 4u);
    stream->Release();
    callback->SetOperationResult(index == 1 ? engine::kUnsupportedMethod : engine::kOperationOk);
  }
  EXPECT_EQ(callback->errorCount(), 1u);
  EXPECT_TRUE(callback->targetCompleted());
  EXPECT_FALSE(prompt.ShouldRetry());  // unsupported method says nothing about the password
  EXPECT_EQ(Bytes(block, 4), "data");  // only the target reached the block
  EXPECT_EQ(out.length(), 4u);
  callback->SetOperationResult(engine::kCrcError);
  EXPECT_TRUE(prompt.ShouldRetry());
  out.Discard();
}

// A sink of decoded items hears of every item in the engine's order: its
// start (a refusal stops the engine), its bytes with their offsets in the
// item when it wants them, the target's too, and its end with the result.
// Without a sink nothing is told.
TEST(ExtractCallback, TellsTheSinkEveryItemInOrder) {
  struct Recorder final : engine::DecodedItemSink {
    bool Starting(std::uint32_t index) noexcept override {
      seen.push_back("start " + std::to_string(index));
      return index != refuseAt;
    }
    bool Continue() noexcept override {
      seen.push_back("progress");
      return !stopNow;
    }
    bool Wants(std::uint32_t index) noexcept override { return index != 1; }
    void Write(std::uint32_t index, std::uint64_t offset, const void* data, std::uint32_t size) noexcept override {
      seen.push_back("write " + std::to_string(index) + " at " + std::to_string(offset) + " " +
                     std::string(static_cast<const char*>(data), size));
    }
    void Ended(std::uint32_t index, bool ok) noexcept override {
      seen.push_back("end " + std::to_string(index) + (ok ? " ok" : " failed"));
    }
    std::uint32_t refuseAt = 3;
    bool stopNow = false;
    std::vector<std::string> seen;
  } sink;
  void* block = nullptr;
  ItemOutput out = ItemOutput::ToMemory(&block);
  ASSERT_EQ(out.Open(5), ItemOutput::OpenResult::Ok);
  engine::ComPtr<engine::CExtractCallbackImp> callback(new engine::CExtractCallbackImp(TestPrompt()));
  callback->Setup(&out, 2, &sink);
  for (engine::UInt32 index = 0; index < 3; ++index) {
    engine::ISequentialOutStream* stream = nullptr;
    ASSERT_EQ(callback->GetStream(index, &stream, 0), engine::S_OK);
    engine::UInt32 processed = 0;
    EXPECT_EQ(stream->Write("ab", 2, &processed), engine::S_OK);
    EXPECT_EQ(stream->Write("cde", 3, &processed), engine::S_OK);
    stream->Release();
    callback->SetOperationResult(index == 0 ? engine::kCrcError : engine::kOperationOk);
  }
  engine::ISequentialOutStream* stream = nullptr;
  EXPECT_EQ(callback->GetStream(3, &stream, 0), engine::E_ABORT);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"start 0", "write 0 at 0 ab", "write 0 at 2 cde", "end 0 failed",
                                                 "start 1", "end 1 ok", "start 2", "write 2 at 0 ab",
                                                 "write 2 at 2 cde", "end 2 ok", "start 3"}));
  EXPECT_TRUE(callback->targetCompleted());
  EXPECT_EQ(Bytes(block, 5), "abcde");
  // The engine's progress asks the sink too, and a sink that wants no more
  // stops the engine there, between items or inside one.
  const engine::UInt64 done = 10;
  EXPECT_EQ(callback->SetCompleted(&done), engine::S_OK);
  sink.stopNow = true;
  EXPECT_EQ(callback->SetCompleted(&done), engine::E_ABORT);
  EXPECT_EQ(sink.seen.back(), "progress");

  sink.seen.clear();
  callback->Setup(nullptr, -1, nullptr);
  ASSERT_EQ(callback->GetStream(3, &stream, 0), engine::S_OK);
  stream->Release();
  callback->SetOperationResult(engine::kOperationOk);
  EXPECT_TRUE(sink.seen.empty());
  out.Discard();
}

// ExtractItem against the real engine.
class ExtractItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_LINUX();
    codecs_ = new engine::CCodecs;
    ASSERT_EQ(codecs_->LoadEnginesFrom(kSystemEngineFolder), engine::S_OK);
  }
  void TearDown() override {
    archive_.Reset();
    codecs_.Reset();
  }
  void Open(const std::string& path) {
    std::u16string ignored;
    ASSERT_TRUE(engine::OpenWithPassword(codecs_.get(), TestPrompt(), U16(path), &archive_, &ignored));
  }
  int ToMemory(std::uint32_t index, std::uint32_t size, void** block, bool askOwnPassword = false) {
    ItemOutput out = ItemOutput::ToMemory(block);
    return Decode(archive_.get(), index, size, out, askOwnPassword);
  }
  int ToFile(std::uint32_t index, std::uint32_t size, const std::string& path) {
    ItemOutput out = ItemOutput::ToFile(path);
    return Decode(archive_.get(), index, size, out);
  }

  TempFolder tmp_;
  engine::ComPtr<engine::CCodecs> codecs_;
  engine::ComPtr<engine::IInArchive> archive_;
};

const std::map<std::string, std::string> kFiles = {
    {"0.bin", testing_support::NoiseBytes(30000, 1)},
    {"1.bin", testing_support::NoiseBytes(40000, 2)},
    {"2.bin", testing_support::NoiseBytes(50000, 3)},
    {"3.bin", testing_support::NoiseBytes(60000, 4)},
};

TEST_F(ExtractItemTest, TargetInASolidArchiveAndAnUnderstatedSize) {
  testing_support::MakeArchive(tmp_ / "s.7z", tmp_ / "src", kFiles, {"-ms=on"});
  Open(tmp_ / "s.7z");
  void* block = nullptr;
  ASSERT_EQ(ToMemory(3, 60000, &block), 0);
  EXPECT_TRUE(Bytes(block, 60000) == kFiles.at("3.bin"));
  platform::LocalRelease(block);
  // A size smaller than the item: the item cannot be delivered whole.
  block = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(ToMemory(3, 59999, &block), 6);
  EXPECT_EQ(block, nullptr);
}

TEST_F(ExtractItemTest, WrongPasswordThenRightIntoMemoryAndIntoAFile) {
  testing_support::MakeArchive(tmp_ / "p.7z", tmp_ / "src", kFiles, {"-ms=on", "-pright"});
  Open(tmp_ / "p.7z");
  {
    ScriptedUserAtPrompt user({Ok(u"wrong"), Ok(u"right")});
    void* block = nullptr;
    ASSERT_EQ(ToMemory(2, 50000, &block), 0);
    EXPECT_TRUE(Bytes(block, 50000) == kFiles.at("2.bin"));
    platform::LocalRelease(block);
    ASSERT_EQ(ScriptedUser::questions.size(), 2u);
    EXPECT_FALSE(ScriptedUser::questions[0].retry);
    EXPECT_TRUE(ScriptedUser::questions[1].retry);
    // The next item of the archive uses the remembered password.
    ASSERT_EQ(ToFile(1, 40000, tmp_ / "1.bin"), 0);
    EXPECT_TRUE(ReadFile(tmp_ / "1.bin") == kFiles.at("1.bin"));
    EXPECT_EQ(ScriptedUser::questions.size(), 2u);
  }
  {
    ScriptedUserAtPrompt user({Ok(u"wrong"), Ok(u"right")});
    ASSERT_EQ(ToFile(3, 60000, tmp_ / "3.bin"), 0);
    EXPECT_TRUE(ReadFile(tmp_ / "3.bin") == kFiles.at("3.bin"));
  }
}

TEST_F(ExtractItemTest, SkipAndSkipArchiveEndWithNoOutput) {
  testing_support::MakeArchive(tmp_ / "p.7z", tmp_ / "src", kFiles, {"-ms=off", "-pright"});
  Open(tmp_ / "p.7z");
  for (const auto& skip : {SkipItem(), SkipArchive()}) {
    const bool archiveSkipped = skip.choice == platform::PasswordAnswer::Choice::SkipArchive;
    ScriptedUserAtPrompt user({Ok(u"wrong"), skip, Ok(u"wrong"), skip, Ok(u"right")});
    void* block = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(ToMemory(0, 30000, &block), 6);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(ToFile(0, 30000, tmp_ / "0.bin"), 6);
    EXPECT_FALSE(std::filesystem::exists(tmp_ / "0.bin"));
    // Skip ends only its request: the next one asks again. Skip Archive
    // gives every later request of the archive the empty password unasked.
    EXPECT_EQ(ScriptedUser::questions.size(), archiveSkipped ? 2u : 4u);
    block = nullptr;
    EXPECT_EQ(ToMemory(0, 30000, &block), archiveSkipped ? 6 : 0);
    if (block != nullptr) platform::LocalRelease(block);
    TestPrompt().BeginArchive(archiveSkipped ? u"next" : u"next again");
  }
}

TEST_F(ExtractItemTest, ASolidRarItemAsksAgainInsteadOfTheRememberedPassword) {
  testing_support::MakeArchive(tmp_ / "p.7z", tmp_ / "src", kFiles, {"-pright"});
  Open(tmp_ / "p.7z");
  ScriptedUserAtPrompt user({Ok(u"right"), Ok(u"right")});
  void* block = nullptr;
  ASSERT_EQ(ToMemory(0, 30000, &block), 0);
  platform::LocalRelease(block);
  TestPrompt().BeginArchive(u"another archive");
  ASSERT_EQ(ToMemory(1, 40000, &block, /*askOwnPassword=*/true), 0);
  platform::LocalRelease(block);
  EXPECT_EQ(ScriptedUser::questions.size(), 2u);
}

// The bytes a whole-archive pass hands on.
struct Delivered {
  static inline std::size_t bytes = 0;
  static void TAVU_STDCALL Take(const void*, HostULong size, HostULong, const plugin::fileInfoW*,
                                unsigned char*) {
    bytes += size;
  }
};

// A pass that failed for a wrong password must not hand the same password to
// the next pass unasked.
TEST_F(ExtractItemTest, WholeArchiveAsksAgainAfterAWrongPassword) {
  testing_support::MakeArchive(tmp_ / "p.7z", tmp_ / "src", kFiles, {"-ms=on", "-pright"});
  const std::u16string source = U16(tmp_ / "p.7z");
  ScriptedUserAtPrompt user({Ok(u"wrong"), Ok(u"right")});
  Delivered::bytes = 0;
  EXPECT_EQ(plugin::ExtractWholeArchive(source, &Delivered::Take), 6);
  EXPECT_EQ(ScriptedUser::questions.size(), 1u);
  Delivered::bytes = 0;
  EXPECT_EQ(plugin::ExtractWholeArchive(source, &Delivered::Take), 0);
  EXPECT_EQ(ScriptedUser::questions.size(), 2u);
  EXPECT_EQ(Delivered::bytes, 30000u + 40000u + 50000u + 60000u);
}

}  // namespace

namespace {

// The whole-archive callback: listed items get a stream that hands every
// chunk on with its offset, unlisted ones none (the engine skips them and
// goes on), and once the caller stops, nothing more.
struct Chunks {
  static inline std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // (offset, size)
  static inline bool stopNext = false;
  static void TAVU_STDCALL Take(const void*, HostULong size, HostULong offset, const plugin::fileInfoW* record,
                                unsigned char* stop) {
    EXPECT_EQ(record->position, 4u);
    seen.emplace_back(offset, size);
    if (stopNext) *stop = 1;
  }
};

TEST(SolidArchiveExtractCallback, StreamsForListedItemsOnlyAndStop) {
  plugin::RecordMap records;
  records[4] = plugin::fileInfoW{};
  records[4].position = 4;
  engine::ComPtr<plugin::CSolidArchiveExtractCallbackImp> callback(
      new plugin::CSolidArchiveExtractCallbackImp(&Chunks::Take, records, TestPrompt()));
  engine::ISequentialOutStream* stream = reinterpret_cast<engine::ISequentialOutStream*>(0x1);
  EXPECT_EQ(callback->GetStream(3, &stream, 0), engine::S_OK);
  EXPECT_EQ(stream, nullptr);
  callback->SetOperationResult(engine::kOperationOk);
  ASSERT_EQ(callback->GetStream(4, &stream, 0), engine::S_OK);
  ASSERT_NE(stream, nullptr);
  engine::UInt32 processed = 0;
  EXPECT_EQ(stream->Write("abcde", 5, &processed), engine::S_OK);
  EXPECT_EQ(stream->Write("fg", 2, &processed), engine::S_OK);
  Chunks::stopNext = true;
  EXPECT_EQ(stream->Write("h", 1, &processed), engine::E_ABORT);
  stream->Release();
  EXPECT_EQ(Chunks::seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 5}, {5, 2}, {7, 1}}));
  EXPECT_EQ(callback->completedCount(), 0u);  // the unlisted item does not count as delivered
  EXPECT_TRUE(callback->stopped());
  EXPECT_EQ(callback->GetStream(4, &stream, 0), engine::E_ABORT);
  // An error the engine reports because of the stop is not the archive's.
  callback->SetOperationResult(engine::kDataError);
  EXPECT_EQ(callback->errorCount(), 0u);
}

}  // namespace

namespace {

// An archive whose every extraction ends its one item with a data error
// without asking for a password, as a damaged item of an archive whose
// headers needed one does; or, with `ending` OK, an item whose data falls
// short of its record (a RAR5 link listed with its target's length, its
// data empty).
class DamagedArchive final : public engine::IInArchive {
  TAVU_REFCOUNTED
 public:
  int extractions = 0;
  std::string data = "xy";
  engine::Int32 ending = engine::kDataError;
  // Not S_OK: the engine gives up on the extraction with it before the item
  // has a stream (as when it cannot get the memory for its decoder).
  HRESULT abandons = engine::S_OK;
  HRESULT TAVU_STDCALL QueryInterface(const engine::GUID&, void** object) override {
    *object = nullptr;
    return engine::E_NOINTERFACE;
  }
  HRESULT TAVU_STDCALL Open(engine::IInStream*, const engine::UInt64*, engine::IArchiveOpenCallback*) override {
    return engine::S_OK;
  }
  HRESULT TAVU_STDCALL Close() override { return engine::S_OK; }
  HRESULT TAVU_STDCALL GetNumberOfItems(engine::UInt32* count) override {
    *count = 1;
    return engine::S_OK;
  }
  HRESULT TAVU_STDCALL GetProperty(engine::UInt32, engine::PROPID, engine::PROPVARIANT*) override {
    return engine::S_OK;
  }
  HRESULT TAVU_STDCALL Extract(const engine::UInt32* indices, engine::UInt32, engine::Int32,
                               engine::IArchiveExtractCallback* callback) override {
    // Past five attempts the test has failed already: the item then
    // succeeds, so that the loop ends.
    const bool giveUp = ++extractions > 5;
    if (abandons != engine::S_OK && !giveUp) return abandons;
    engine::ISequentialOutStream* stream = nullptr;
    callback->GetStream(indices[0], &stream, 0);
    engine::UInt32 processed = 0;
    if (stream != nullptr) {
      if (!data.empty()) stream->Write(data.data(), static_cast<engine::UInt32>(data.size()), &processed);
      stream->Release();
    }
    callback->SetOperationResult(giveUp ? engine::kOperationOk : ending);
    return engine::S_OK;
  }
  HRESULT TAVU_STDCALL GetArchiveProperty(engine::PROPID, engine::PROPVARIANT*) override { return engine::S_OK; }
  HRESULT TAVU_STDCALL GetNumberOfProperties(engine::UInt32* count) override {
    *count = 0;
    return engine::S_OK;
  }
  HRESULT TAVU_STDCALL GetPropertyInfo(engine::UInt32, engine::BSTR*, engine::PROPID*, std::uint16_t*) override {
    return engine::E_NOTIMPL;
  }
  HRESULT TAVU_STDCALL GetNumberOfArchiveProperties(engine::UInt32* count) override {
    *count = 0;
    return engine::S_OK;
  }
  HRESULT TAVU_STDCALL GetArchivePropertyInfo(engine::UInt32, engine::BSTR*, engine::PROPID*,
                                              std::uint16_t*) override {
    return engine::E_NOTIMPL;
  }

 private:
  ~DamagedArchive() = default;
};

TEST(ExtractItemRetries, OnlyWhileTheAttemptsUseAPassword) {
  engine::PasswordPrompt prompt([](const platform::PasswordQuestion&) { return Ok(u"right"); });
  prompt.BeginArchive(u"headers.7z");
  (void)prompt.GetPassword(true);  // the open needed the password
  engine::ComPtr<DamagedArchive> archive(new DamagedArchive);
  TempFolder tmp;
  ItemOutput out = ItemOutput::ToFile(tmp / "x");
  EXPECT_EQ(Decode(archive.get(), 0, 2, out, false, prompt), 6);
  EXPECT_EQ(archive->extractions, 1);
  EXPECT_FALSE(std::filesystem::exists(tmp / "x"));
}

// The engine ends the item well but wrote fewer bytes than the record
// states: no block and no file, a failure, not the record's size in zeros.
TEST(ExtractItemShort, FewerBytesThanTheRecordFail) {
  for (const std::string& data : {std::string(), std::string("abc")}) {
    SCOPED_TRACE(data.size());
    engine::ComPtr<DamagedArchive> archive(new DamagedArchive);
    archive->data = data;
    archive->ending = engine::kOperationOk;
    void* block = reinterpret_cast<void*>(0x1);
    ItemOutput memory = ItemOutput::ToMemory(&block);
    EXPECT_EQ(Decode(archive.get(), 0, 8, memory), 6);
    EXPECT_EQ(block, nullptr);
    TempFolder tmp;
    ItemOutput file = ItemOutput::ToFile(tmp / "x");
    EXPECT_EQ(Decode(archive.get(), 0, 8, file), 6);
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(tmp.path())));
    // The same bytes with a record that states them are the item.
    ItemOutput exact = ItemOutput::ToMemory(&block);
    ASSERT_EQ(Decode(archive.get(), 0, data.size(), exact), 0);
    EXPECT_EQ(Bytes(block, data.size()), data);
    platform::LocalRelease(block);
  }
}

// The engine's own memory failure is the item's memory failure (4), in
// memory and in file mode; any other failure of the extraction stays 6.
TEST(ExtractItemEngineFailure, OutOfMemoryIsFourAndTheRestSix) {
  for (const auto& [abandons, code] : {std::pair{engine::E_OUTOFMEMORY, 4}, std::pair{engine::E_FAIL, 6}}) {
    SCOPED_TRACE(code);
    engine::ComPtr<DamagedArchive> archive(new DamagedArchive);
    archive->abandons = abandons;
    void* block = reinterpret_cast<void*>(0x1);
    ItemOutput memory = ItemOutput::ToMemory(&block);
    EXPECT_EQ(Decode(archive.get(), 0, 2, memory), code);
    EXPECT_EQ(block, nullptr);
    TempFolder tmp;
    ItemOutput file = ItemOutput::ToFile(tmp / "x");
    EXPECT_EQ(Decode(archive.get(), 0, 2, file), code);
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(tmp.path())));
  }
}

}  // namespace
