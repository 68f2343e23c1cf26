// The solid cache's answer to one request, outcome by outcome, with the real
// engine: a copy of a complete entry (checked against the item's CRC), a
// wait for the archive's run, and the ways a wait ends in "decode it here"
// (no slot, stalled, another process's run that delivers nothing, an entry
// gone or not the item's), a cancel, and a short entry; and one run shared
// by requests on several threads. Each look's decision on its own:
// wait_decision_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/locks.hpp>

#include "engine/kept_archives.h"
#include "engine/password_prompt.h"
#include "platform/crc32.h"
#include "platform/extractor_lock.h"
#include "platform/text.h"
#include "plugin/module_objects.h"
#include "solid_cache/extractor.h"
#include "solid_cache/run_locks.h"
#include "solid_cache/solid_cache.h"
#include "tests/support/archive_maker.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/engine_test_support.h"

namespace {

using solid_cache::SolidCache;
using Outcome = solid_cache::SolidCache::ServeOutcome;
using testing_support::TempFolder;

constexpr int kItems = 30;

// The bytes of one item in memory, as the host's block takes them: never
// past the stated size.
class BytesTarget final : public engine::ItemTarget {
 public:
  explicit BytesTarget(std::uint64_t size) : size_(size) {}
  bool Restart() override {
    bytes.clear();
    failed_ = false;
    return true;
  }
  HRESULT Append(const void* data, std::uint32_t size) override {
    if (size_ != 0 && bytes.size() + size > size_) {
      failed_ = true;
      return engine::S_FALSE;
    }
    bytes.append(static_cast<const char*>(data), size);
    return engine::S_OK;
  }
  bool failed() const override { return failed_; }
  bool outOfMemory() const override { return false; }
  bool whole() const override { return bytes.size() >= size_; }

  std::string bytes;

 private:
  std::uint64_t size_;
  bool failed_ = false;
};

class ExtractorTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kItems; ++i) files_[Name(i)] = testing_support::NoiseBytes(20000 + i, i);
    testing_support::MakeArchive(archive_, folder_ / "src", files_, {"-ms=on", "-mx=1"});
    cache_.SetFolder(folder_.path());
  }
  // A run goes on after the request that started it has returned; it ends
  // before the cache it fills goes.
  void TearDown() override { solid_cache::StopExtractors(cache_); }

  static std::string Name(int index) { return "item" + std::to_string(100 + index); }
  std::string Expected(int index) const { return files_.at(Name(index)); }

  solid_cache::ItemRequest RequestOf(int index) const {
    solid_cache::ItemRequest request;
    request.hostPath = archive_;
    request.path = platform::ToUtf16(archive_, platform::CodePage::Ansi);
    request.index = static_cast<std::uint32_t>(index);
    request.size = Expected(index).size();
    request.crc = platform::Crc32(Expected(index).data(), Expected(index).size());
    return request;
  }

  solid_cache::ArchiveKey Key() {
    engine::KeptArchives::Lease lease = cache_.Borrow(platform::ToUtf16(archive_, platform::CodePage::Ansi));
    return solid_cache::ArchiveKeyFrom(archive_, lease->status);
  }

  // One request as the host's door makes it: the archive borrowed, served
  // into a block of the item's size.
  Outcome Serve(int index, std::string* bytes = nullptr) {
    const solid_cache::ItemRequest request = RequestOf(index);
    engine::KeptArchives::Lease lease = cache_.Borrow(request.path, request.hostPath);
    EXPECT_TRUE(lease);
    BytesTarget target(request.size);
    const Outcome outcome = cache_.Serve(request, lease->status, target);
    if (bytes != nullptr) *bytes = outcome == Outcome::Copied ? target.bytes : std::string("<none>");
    return outcome;
  }

  // Served until the cache copies the item (a request told to decode it
  // itself asks again: what is looked at is the run's).
  std::string ServeUntilCopied(int index) {
    std::string bytes;
    for (int round = 0; round < 200; ++round) {
      const Outcome outcome = Serve(index, &bytes);
      if (outcome == Outcome::Copied) return bytes;
      if (outcome != Outcome::DecodeBesideRun) return "<outcome " + std::to_string(static_cast<int>(outcome)) + ">";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "<never copied>";
  }

  std::size_t RunsStarted() {
    boost::unique_lock<boost::shared_mutex> hold(cache_.lock());
    return cache_.registry().started();
  }

  bool RunRegistered(const solid_cache::ArchiveKey& key) {
    boost::unique_lock<boost::shared_mutex> hold(cache_.lock());
    return cache_.registry().IsRunning(key);
  }

  std::shared_ptr<solid_cache::RunStatus> StatusOf(const solid_cache::ArchiveKey& key) {
    boost::unique_lock<boost::shared_mutex> hold(cache_.lock());
    return cache_.registry().StatusOf(key);
  }

  // Until the archive's run is in `phase` (or 10 s have passed).
  bool WaitForPhase(const solid_cache::ArchiveKey& key, solid_cache::RunStatus::Phase phase) {
    for (int i = 0; i < 10000; ++i) {
      const std::shared_ptr<solid_cache::RunStatus> status = StatusOf(key);
      if (status != nullptr && status->phase() == phase) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  TempFolder folder_;
  std::string archive_ = folder_ / "solid.7z";
  std::map<std::string, std::string> files_;
  engine::PasswordPrompt prompt_;
  engine::KeptArchives archives_{*plugin::Module().codecs, prompt_};
  SolidCache cache_{archives_, prompt_};
};

// Requests from the archive's end to its start, three items apart, each on
// a thread of its own, every item right; afterwards each is a copy.
TEST_F(ExtractorTest, RequestsOnSeveralThreadsShareOneRun) {
  SKIP_WITHOUT_REAL_ENGINE();
  struct Case {
    const char* what;
    std::vector<std::string> switches;
  } const cases[] = {
      {"one solid block", {"-ms=on", "-mx=1"}},
      // Decoded a few blocks at once, each by a worker of the one run.
      {"ten blocks", {"-ms=3f", "-mx=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archive_ = folder_ / (std::string(c.what) + ".7z");
    testing_support::MakeArchive(archive_, folder_ / "src", files_, c.switches);
    std::vector<std::string> got(kItems);
    std::vector<std::thread> threads;
    for (int i = kItems - 1; i >= 0; i -= 3)
      threads.emplace_back([this, i, &got] { got[static_cast<std::size_t>(i)] = ServeUntilCopied(i); });
    for (auto& thread : threads) thread.join();
    for (int i = kItems - 1; i >= 0; i -= 3) EXPECT_TRUE(got[static_cast<std::size_t>(i)] == Expected(i)) << i;
    for (int i = 0; i < kItems; ++i) EXPECT_TRUE(ServeUntilCopied(i) == Expected(i)) << i;
  }
}

TEST_F(ExtractorTest, CopiesACompleteEntryWithoutARun) {
  SKIP_WITHOUT_REAL_ENGINE();
  ASSERT_TRUE(ServeUntilCopied(kItems - 1) == Expected(kItems - 1));
  const solid_cache::ArchiveKey key = Key();
  for (int i = 0; i < 1000 && RunRegistered(key); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(RunRegistered(key));
  std::string bytes;
  EXPECT_EQ(Serve(3, &bytes), Outcome::Copied);
  EXPECT_TRUE(bytes == Expected(3));
  EXPECT_FALSE(RunRegistered(key));
}

TEST_F(ExtractorTest, NoTierOrNoValidKeyAsksNoRun) {
  SKIP_WITHOUT_REAL_ENGINE();
  config::CacheLimits limits = cache_.Limits();
  limits.memory = 0;
  cache_.SetLimits(limits);
  TempFolder elsewhere;
  try {
    cache_.SetFolder(elsewhere / "missing/deeper");
  } catch (const std::exception&) {
    // No index in a folder that is not there: the disk tier is off.
  }
  ASSERT_FALSE(cache_.diskUsable());
  // Nothing could keep the items: the request's decode goes on from one
  // item to the next, so the walk is one decode.
  for (int i = 0; i < kItems; ++i) {
    std::string bytes;
    EXPECT_EQ(Serve(i, &bytes), Outcome::Copied) << i;
    EXPECT_TRUE(bytes == Expected(i)) << i;
  }
  EXPECT_EQ(cache_.forward().started(), 1u);

  cache_.SetFolder(folder_.path());
  const solid_cache::ItemRequest request = RequestOf(kItems - 1);
  platform::FileStatus none;  // a status that names no file
  none.attributes = platform::kAttributeDirectory;
  BytesTarget target(request.size);
  EXPECT_EQ(cache_.Serve(request, none, target), Outcome::DecodeHere);
  EXPECT_FALSE(RunRegistered(Key()));
}

// A forward walk with a look-ahead: the run waits at its look-ahead for the
// next request and goes on from there, so one run decodes the whole walk.
TEST_F(ExtractorTest, ALookAheadPausesTheRunInsteadOfEndingIt) {
  SKIP_WITHOUT_REAL_ENGINE();
  for (const int lookahead : {0, 1, 3}) {
    SCOPED_TRACE(lookahead);
    solid_cache::StopExtractors(cache_);
    cache_.Clear();
    config::CacheLimits limits = cache_.Limits();
    limits.lookahead = lookahead;
    cache_.SetLimits(limits);
    const std::size_t before = RunsStarted();
    for (int i = 0; i < kItems; ++i) EXPECT_TRUE(ServeUntilCopied(i) == Expected(i)) << i;
    EXPECT_EQ(RunsStarted() - before, 1u);
  }
}

TEST_F(ExtractorTest, EveryDecodeSlotTakenSendsTheRequestToDecodeAtOnce) {
  SKIP_WITHOUT_REAL_ENGINE();
  const std::string name = solid_cache::RunLockName(cache_);
  std::vector<std::unique_ptr<platform::ExtractorLock>> slots;
  for (std::uint64_t part = 1; part <= solid_cache::kDecodeSlots; ++part) {
    slots.push_back(std::make_unique<platform::ExtractorLock>(name, part));
    ASSERT_EQ(slots.back()->TryAcquire(), platform::ExtractorLock::Result::Held);
  }
  const auto start = std::chrono::steady_clock::now();
  std::string bytes;
  EXPECT_EQ(Serve(kItems - 1, &bytes), Outcome::Copied);
  EXPECT_TRUE(bytes == Expected(kItems - 1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(cache_.IsCached(Key(), kItems - 1));
}

TEST_F(ExtractorTest, ARunThatDoesNotMoveWithinItsBoundIsNotWaitedFor) {
  SKIP_WITHOUT_REAL_ENGINE();
  solid_cache::WaitBounds bounds;
  bounds.stall = std::chrono::milliseconds(0);
  cache_.SetWaitBoundsForTesting(bounds);
  // The last item is no early one: only the stall bound ends the wait.
  std::string bytes;
  const Outcome outcome = Serve(kItems - 1, &bytes);
  if (outcome == Outcome::Copied) EXPECT_TRUE(bytes == Expected(kItems - 1));  // the run was faster than a look
  else EXPECT_EQ(outcome, Outcome::DecodeBesideRun);
  EXPECT_TRUE(ServeUntilCopied(kItems - 1) == Expected(kItems - 1));
}

// Another run of the archive holds its lock (another process's, as far as
// this cache can tell).
class OtherRunOfTheArchive {
 public:
  OtherRunOfTheArchive(SolidCache& cache, const solid_cache::ArchiveKey& key)
      : locks_(solid_cache::RunLockName(cache), key) {
    taken_ = locks_.Take(cache, key, status_, stop_) == solid_cache::RunStatus::Ending::Finished;
  }
  ~OtherRunOfTheArchive() { locks_.Release(); }
  bool taken() const { return taken_; }

 private:
  solid_cache::RunLocks locks_;
  solid_cache::RunStatus status_;
  std::atomic<bool> stop_{false};
  bool taken_ = false;
};

TEST_F(ExtractorTest, AnotherProcessesRunThatDeliversNothingIsWaitedForOnlyItsBound) {
  SKIP_WITHOUT_REAL_ENGINE();
  solid_cache::WaitBounds bounds;
  bounds.lockWait = std::chrono::milliseconds(200);
  cache_.SetWaitBoundsForTesting(bounds);
  OtherRunOfTheArchive other(cache_, Key());
  ASSERT_TRUE(other.taken());
  const auto start = std::chrono::steady_clock::now();
  std::string bytes;
  EXPECT_EQ(Serve(0, &bytes), Outcome::Copied);
  EXPECT_TRUE(bytes == Expected(0));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(3));
  // The other run still delivers nothing: the rest of the walk waits no
  // more, and is one decode.
  for (int i = 1; i < kItems; ++i) {
    EXPECT_EQ(Serve(i, &bytes), Outcome::Copied) << i;
    EXPECT_TRUE(bytes == Expected(i)) << i;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(cache_.forward().started(), 1u);
}

TEST_F(ExtractorTest, AStoppedRunFailsItsWaitersAndLeavesNothingHalfDone) {
  SKIP_WITHOUT_REAL_ENGINE();
  const solid_cache::ArchiveKey key = Key();
  Outcome outcome = Outcome::Copied;
  {
    // The run waits for the archive's lock; it is stopped there.
    OtherRunOfTheArchive other(cache_, key);
    ASSERT_TRUE(other.taken());
    std::thread waiter([&] { outcome = Serve(kItems - 1); });
    ASSERT_TRUE(WaitForPhase(key, solid_cache::RunStatus::Phase::WaitingForArchive));
    solid_cache::StopExtractors(cache_);
    waiter.join();
  }
  EXPECT_EQ(outcome, Outcome::Cancelled);
  EXPECT_FALSE(cache_.IsCached(key, kItems - 1));
  // The next request decodes afresh.
  EXPECT_TRUE(ServeUntilCopied(kItems - 1) == Expected(kItems - 1));
}

TEST_F(ExtractorTest, AnEntryThatIsNotTheItemGoesAndTheItemIsDecodedAnew) {
  SKIP_WITHOUT_REAL_ENGINE();
  const solid_cache::ArchiveKey key = Key();
  // Another file's bytes under the key (rewritten with its size and time
  // put back): same length, other content.
  std::vector<unsigned char> other(Expected(kItems - 1).size(), 'x');
  ASSERT_TRUE(cache_.StoreWholeEntry(key, kItems - 1, other, solid_cache::NewRunId()));
  ASSERT_TRUE(cache_.IsCached(key, kItems - 1));
  EXPECT_TRUE(ServeUntilCopied(kItems - 1) == Expected(kItems - 1));
}

TEST_F(ExtractorTest, AnEntryGoneFromDiskIsDecodedAnew) {
  SKIP_WITHOUT_REAL_ENGINE();
  config::CacheLimits limits = cache_.Limits();
  limits.memory = 0;  // every entry on disk
  cache_.SetLimits(limits);
  ASSERT_TRUE(ServeUntilCopied(kItems - 1) == Expected(kItems - 1));
  const solid_cache::ArchiveKey key = Key();
  for (int i = 0; i < 1000 && RunRegistered(key); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Every cache file goes behind the index's back.
  int removed = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder_.path()))
    if (file.path().extension() == ".tmp" && std::filesystem::remove(file.path())) ++removed;
  ASSERT_GT(removed, 0);
  EXPECT_TRUE(ServeUntilCopied(kItems - 1) == Expected(kItems - 1));
}

TEST_F(ExtractorTest, AnEntryShorterThanItsRecordFails) {
  SKIP_WITHOUT_REAL_ENGINE();
  const solid_cache::ArchiveKey key = Key();
  // What the engine made of the item, shorter than the record says.
  const std::string item = Expected(5);
  std::vector<unsigned char> cut(item.begin(), item.begin() + 100);
  ASSERT_TRUE(cache_.StoreWholeEntry(key, 5, cut, solid_cache::NewRunId()));
  solid_cache::ItemRequest request = RequestOf(5);
  request.crc.reset();  // a format without a CRC cannot tell
  engine::KeptArchives::Lease lease = cache_.Borrow(request.path, request.hostPath);
  BytesTarget target(request.size);
  EXPECT_EQ(cache_.Serve(request, lease->status, target), Outcome::Failed);
}

TEST_F(ExtractorTest, AFolderOfTheArchiveBecomesNoEntry) {
  SKIP_WITHOUT_REAL_ENGINE();
  config::CacheLimits limits = cache_.Limits();
  limits.memory = 0;  // every entry a row and a file
  cache_.SetLimits(limits);
  files_ = {{"c", testing_support::NoiseBytes(500, 7)}};
  testing_support::WriteFile(folder_ / "tree/pics/a", testing_support::NoiseBytes(3000, 8));
  testing_support::WriteFile(folder_ / "tree/pics/b", testing_support::NoiseBytes(4000, 9));
  std::filesystem::remove(archive_);
  testing_support::MakeArchive(archive_, folder_ / "tree", files_, {"-ms=on", "pics"});
  const std::vector<testing_support::SltItem> items = testing_support::ListWith7z(archive_);
  ASSERT_EQ(items.size(), 4u);
  int folderIndex = -1;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].path == "pics") folderIndex = static_cast<int>(i);
  ASSERT_GE(folderIndex, 0);
  const int last = folderIndex == 3 ? 2 : 3;
  files_[Name(last)] = testing_support::ReadFile(folder_ / ("tree/" + items[static_cast<std::size_t>(last)].path));
  ASSERT_TRUE(ServeUntilCopied(last) == Expected(last));
  const solid_cache::ArchiveKey key = Key();
  for (int i = 0; i < 1000 && RunRegistered(key); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int entryFiles = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder_.path()))
    if (file.path().extension() == ".tmp") ++entryFiles;
  EXPECT_EQ(entryFiles, 3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cache_.IsCached(key, static_cast<std::uint32_t>(i)), i != folderIndex) << i;
}

}  // namespace
