// The solid cache's two tiers behind its one object: what is stored comes
// back byte for byte from either tier, the memory tier spills whole entries
// to disk past its limit (least recently read archive first), an entry grows
// only from its start by the run that made it, an entry of which any chunk
// could not be kept is never served, and one without the item's CRC is
// dropped instead of served.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/crc32.h"

#include "platform/private_files.h"
#include "platform/text.h"
#include "solid_cache/solid_cache.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/engine_test_support.h"

namespace {

using solid_cache::ArchiveKey;
using solid_cache::RunId;
using solid_cache::SolidCache;
using ReadResult = solid_cache::SolidCache::ReadResult;
using testing_support::TempFolder;

constexpr std::uint32_t kMB = 1u << 20;
// "123456789" and its CRC-32, the check value of the zip and 7z CRC.
constexpr char kCheckBytes[] = "123456789";
constexpr std::uint32_t kCheckCrc = 0xCBF43926u;

ArchiveKey Key(const std::string& path, std::int64_t mtime = 1000, std::int64_t size = 5000) {
  ArchiveKey key;
  key.path = path;
  key.mtime = mtime;
  key.size = size;
  key.valid = true;
  return key;
}

std::string Bytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
  return bytes;
}

// Keeps what a read hands over.
class StringSink final : public solid_cache::ByteSink {
 public:
  bool Write(const void* data, std::uint32_t size) override {
    ++calls;
    bytes.assign(static_cast<const char*>(data), size);
    return true;
  }
  int calls = 0;
  std::string bytes;
};

std::size_t CacheFilesIn(const std::string& folder) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tavu_s", 0) == 0 && entry.path().extension() == ".tmp") ++n;
  }
  return n;
}

class SolidCacheTest : public testing::Test {
 protected:
  void SetUp() override { Limits(100, 10); }

  void Limits(std::int32_t memory, std::int32_t purgeMemory, std::int32_t disk = -1) {
    config::CacheLimits limits;
    limits.memory = memory;
    limits.purgeMemory = purgeMemory;
    limits.disk = disk;
    cache_.SetLimits(limits);
  }
  void UseFolder() { cache_.SetFolder(folder_.path()); }

  // The memory limits under which an entry is kept by either tier, named.
  static constexpr std::pair<const char*, std::int32_t> kTiers[] = {{"memory tier", 100}, {"disk tier", 0}};

  // Stores `bytes` as the test's run, in chunks of `chunk` at their offsets
  // in the item, every one even after one was refused, and, when
  // `complete`, completes it. Whether every chunk was kept and, when asked
  // for, the entry completed.
  bool Store(const ArchiveKey& key, std::uint32_t index, const std::string& bytes, bool complete = true,
             std::size_t chunk = 4096) {
    bool kept = true;
    if (bytes.empty()) kept = cache_.StoreChunk(key, index, 0, "", 0, run_);
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      const std::size_t n = std::min(chunk, bytes.size() - at);
      kept = cache_.StoreChunk(key, index, at, bytes.data() + at, static_cast<std::uint32_t>(n), run_) && kept;
    }
    if (complete) kept = cache_.EntryCompleted(key, index, run_, bytes.size()) && kept;
    return kept;
  }

  // The entry read back whole; "<absent>" when the cache does not serve it.
  std::string ReadBack(const ArchiveKey& key, std::uint32_t index) {
    std::uint32_t size = 0;
    if (!cache_.CachedSize(key, index, &size)) return "<absent>";
    std::string out(size, '\0');
    if (!cache_.ReadToMemory(key, index, out.data(), size)) return "<absent>";
    return out;
  }

  TempFolder folder_;
  SolidCache cache_{engine_tests::TestArchives(), engine_tests::TestPrompt()};
  const RunId run_ = solid_cache::NewRunId();
};

TEST_F(SolidCacheTest, EntriesComeBackFromEitherTier) {
  UseFolder();
  const ArchiveKey a = Key("a.7z");
  const std::string one = Bytes(10000, 1), two = Bytes(300, 2);
  EXPECT_TRUE(Store(a, 0, one));
  EXPECT_EQ(CacheFilesIn(folder_.path()), 0u);  // the memory tier holds it
  Limits(0, 10);
  EXPECT_TRUE(Store(a, 1, two));
  EXPECT_EQ(CacheFilesIn(folder_.path()), 1u);  // with the memory tier off, the disk does
  EXPECT_TRUE(cache_.IsCached(a, 0));
  EXPECT_TRUE(cache_.IsCached(a, 1));
  EXPECT_EQ(ReadBack(a, 0), one);
  EXPECT_EQ(ReadBack(a, 1), two);

  // A smaller buffer takes the start; a larger one is written no further.
  for (std::uint32_t index : {0u, 1u}) {
    const std::string& whole = index == 0 ? one : two;
    std::string small(200, 'x');
    ASSERT_TRUE(cache_.ReadToMemory(a, index, small.data(), 200));
    EXPECT_EQ(small, whole.substr(0, 200));
    std::string large(whole.size() + 100, 'x');
    ASSERT_TRUE(cache_.ReadToMemory(a, index, large.data(), static_cast<std::uint32_t>(large.size())));
    EXPECT_EQ(large, whole + std::string(100, 'x'));
  }
}

TEST_F(SolidCacheTest, OnlyCompleteEntriesOfTheSameVersionAreServed) {
  UseFolder();
  const ArchiveKey a = Key("a.7z");
  EXPECT_TRUE(Store(a, 0, Bytes(5000, 3), false));
  EXPECT_FALSE(cache_.IsCached(a, 0));
  EXPECT_EQ(ReadBack(a, 0), "<absent>");
  EXPECT_TRUE(Store(a, 1, Bytes(5000, 4)));
  // The same name with another time or size is another archive.
  EXPECT_FALSE(cache_.IsCached(Key("a.7z", 1001), 1));
  EXPECT_FALSE(cache_.IsCached(Key("a.7z", 1000, 5001), 1));
  EXPECT_FALSE(cache_.IsCached(Key("A.7z"), 1));
  cache_.DiscardIncomplete(a);
  EXPECT_TRUE(cache_.IsCached(a, 1));
  // What was discarded starts afresh: no byte of the earlier run is kept.
  EXPECT_TRUE(Store(a, 0, "fresh"));
  EXPECT_EQ(ReadBack(a, 0), "fresh");
}

TEST_F(SolidCacheTest, MemoryTierSpillsOnlyPastItsLimit) {
  UseFolder();
  Limits(1, 1);
  const ArchiveKey a = Key("a.7z");
  EXPECT_TRUE(Store(a, 0, Bytes(kMB - 10, 5)));
  EXPECT_TRUE(Store(a, 1, Bytes(10, 6)));  // exactly the limit: nothing moves
  EXPECT_EQ(CacheFilesIn(folder_.path()), 0u);
  EXPECT_TRUE(Store(a, 2, Bytes(1, 7)));  // one byte more: whole entries go, lowest index first
  EXPECT_GE(CacheFilesIn(folder_.path()), 1u);
  EXPECT_EQ(ReadBack(a, 0), Bytes(kMB - 10, 5));
  EXPECT_EQ(ReadBack(a, 1), Bytes(10, 6));
  EXPECT_EQ(ReadBack(a, 2), Bytes(1, 7));
}

TEST_F(SolidCacheTest, EntryBeingDecodedContinuesOnDiskWhenSpilled) {
  UseFolder();
  Limits(1, 100);  // a purge of 100 MB empties the tier
  const ArchiveKey a = Key("a.7z");
  const std::string big = Bytes(3 * kMB / 2, 8);
  // Half of the entry fits, the next chunk pushes it over the limit and out.
  EXPECT_TRUE(Store(a, 0, big, true, 64 * 1024));
  EXPECT_EQ(ReadBack(a, 0), big);
  EXPECT_EQ(CacheFilesIn(folder_.path()), 1u);
}

TEST_F(SolidCacheTest, LeastRecentlyReadArchiveIsSpilledFirst) {
  UseFolder();
  const ArchiveKey read = Key("b-read.7z"), never = Key("c-never.7z"), current = Key("a-current.7z");
  EXPECT_TRUE(Store(read, 0, Bytes(400 * 1024, 9)));
  EXPECT_TRUE(Store(never, 0, Bytes(400 * 1024, 10)));
  std::string out(10, '\0');
  ASSERT_TRUE(cache_.ReadToMemory(read, 0, out.data(), 10));
  Limits(1, 0);  // purge exactly the excess
  EXPECT_TRUE(Store(current, 0, Bytes(400 * 1024, 11)));
  // The never-read archive went to disk; the one read stays in memory.
  ASSERT_EQ(CacheFilesIn(folder_.path()), 1u);
  Limits(0, 0);  // so that nothing else moves while the files are looked at
  EXPECT_EQ(ReadBack(never, 0), Bytes(400 * 1024, 10));
  EXPECT_EQ(ReadBack(read, 0), Bytes(400 * 1024, 9));
}

// The cache spills what the memory tier gives out: one purge that takes
// several archives writes each of them whole to disk, the entry being
// decoded among them, which goes on there.
TEST_F(SolidCacheTest, OnePurgeSpillsEveryArchiveItTakesToDisk) {
  UseFolder();
  Limits(1, 100);  // a purge of 100 MB empties the tier
  const ArchiveKey a = Key("a.7z"), b = Key("b.7z"), c = Key("c.7z");
  const std::string a0 = Bytes(300 * 1024, 20), a1 = Bytes(100 * 1024, 21), b0 = Bytes(300 * 1024, 22);
  const std::string c0 = Bytes(kMB / 2, 23);
  EXPECT_TRUE(Store(a, 0, a0));
  EXPECT_TRUE(Store(a, 1, a1));
  EXPECT_TRUE(Store(b, 0, b0));
  EXPECT_EQ(CacheFilesIn(folder_.path()), 0u);
  EXPECT_TRUE(Store(c, 0, c0, true, 64 * 1024));  // passes the limit half way
  EXPECT_EQ(CacheFilesIn(folder_.path()), 4u);
  Limits(0, 0);  // so that nothing else moves while the entries are read
  EXPECT_EQ(ReadBack(a, 0), a0);
  EXPECT_EQ(ReadBack(a, 1), a1);
  EXPECT_EQ(ReadBack(b, 0), b0);
  EXPECT_EQ(ReadBack(c, 0), c0);
}

TEST_F(SolidCacheTest, AnEntryThatCouldNotBeKeptIsNeverServed) {
  // No folder: the disk tier keeps nothing.
  const ArchiveKey a = Key("a.7z");
  Limits(0, 10);
  EXPECT_FALSE(Store(a, 0, Bytes(1000, 12)));
  EXPECT_FALSE(cache_.IsCached(a, 0));

  // Spilled from memory with nowhere to go: the part kept so far is gone, so
  // the rest must not be completed into a cut entry.
  Limits(1, 100);
  EXPECT_FALSE(Store(a, 1, Bytes(3 * kMB / 2, 13), true, 64 * 1024));
  EXPECT_FALSE(cache_.IsCached(a, 1));
  EXPECT_EQ(ReadBack(a, 1), "<absent>");
  // The next run of the archive may keep it again.
  cache_.DiscardIncomplete(a);
  EXPECT_TRUE(Store(a, 1, Bytes(1000, 14)));
  EXPECT_EQ(ReadBack(a, 1), Bytes(1000, 14));
}

TEST_F(SolidCacheTest, AnAbsentEntryIsNotStartedFromALaterChunk) {
  UseFolder();
  for (const auto& [tier, memory] : kTiers) {
    SCOPED_TRACE(tier);
    Limits(memory, 10);
    const ArchiveKey a = Key(std::string(tier) + ".7z");
    EXPECT_FALSE(cache_.StoreChunk(a, 0, 4, "tail", 4, run_));
    // Nothing was begun either: not even an empty entry can be completed.
    for (const std::uint64_t size : {0u, 4u, 8u}) EXPECT_FALSE(cache_.EntryCompleted(a, 0, run_, size)) << size;
    EXPECT_FALSE(cache_.IsCached(a, 0));
    EXPECT_EQ(CacheFilesIn(folder_.path()), 0u);
    EXPECT_TRUE(Store(a, 0, "headtail"));
    EXPECT_EQ(ReadBack(a, 0), "headtail");
  }
}

// A clear while an entry is being decoded takes its start: the rest of it
// must not become an entry that claims to be the item.
TEST_F(SolidCacheTest, AnEntryClearedBetweenTwoChunksIsNeverCompleted) {
  UseFolder();
  for (const auto& [tier, memory] : kTiers) {
    SCOPED_TRACE(tier);
    Limits(memory, 10);
    const ArchiveKey a = Key(std::string(tier) + ".7z");
    ASSERT_TRUE(cache_.StoreChunk(a, 0, 0, "head", 4, run_));
    cache_.Clear();
    EXPECT_FALSE(cache_.StoreChunk(a, 0, 4, "tail", 4, run_));
    EXPECT_FALSE(cache_.EntryCompleted(a, 0, run_, 8));
    EXPECT_FALSE(cache_.EntryCompleted(a, 0, run_, 4));
    EXPECT_FALSE(cache_.IsCached(a, 0));
    EXPECT_EQ(ReadBack(a, 0), "<absent>");
    EXPECT_EQ(CacheFilesIn(folder_.path()), 0u);
  }
}

TEST_F(SolidCacheTest, OnlyTheRunThatMadeAnEntryGrowsItAtItsEndAndCompletesIt) {
  UseFolder();
  for (const auto& [tier, memory] : kTiers) {
    SCOPED_TRACE(tier);
    Limits(memory, 10);
    const ArchiveKey a = Key(std::string(tier) + ".7z");
    const RunId other = solid_cache::NewRunId();
    ASSERT_TRUE(cache_.StoreChunk(a, 0, 0, "head", 4, run_));
    const struct {
      RunId run;
      std::uint64_t offset;
    } refused[] = {{other, 4}, {other, 0}, {run_, 0}, {run_, 3}, {run_, 5}};
    for (const auto& chunk : refused) {
      EXPECT_FALSE(cache_.StoreChunk(a, 0, chunk.offset, "tail", 4, chunk.run))
          << (chunk.run == other ? "another run" : "its run") << " at " << chunk.offset;
    }
    const struct {
      RunId run;
      std::uint64_t size;
    } notCompleting[] = {{other, 4}, {run_, 3}, {run_, 5}, {run_, 8}};
    for (const auto& mark : notCompleting) {
      EXPECT_FALSE(cache_.EntryCompleted(a, 0, mark.run, mark.size))
          << (mark.run == other ? "another run" : "its run") << " with " << mark.size;
    }
    EXPECT_FALSE(cache_.IsCached(a, 0));

    ASSERT_TRUE(cache_.StoreChunk(a, 0, 4, "tail", 4, run_));
    EXPECT_TRUE(cache_.EntryCompleted(a, 0, run_, 8));
    EXPECT_EQ(ReadBack(a, 0), "headtail");
  }
}

// The memory tier keeps the CRC of what it holds; the disk tier reads it
// from the file. Either way an entry without the item's CRC goes.
TEST_F(SolidCacheTest, AnEntryIsCheckedAgainstTheItemsCrcBeforeItIsServed) {
  UseFolder();
  for (const auto& [tier, memory] : kTiers) {
    SCOPED_TRACE(tier);
    Limits(memory, 10);
    const ArchiveKey a = Key(std::string(tier) + ".7z");
    ASSERT_TRUE(Store(a, 0, kCheckBytes, true, 4));
    StringSink sink;
    EXPECT_EQ(cache_.Read(a, 0, 100, kCheckCrc, sink), ReadResult::Served);
    EXPECT_EQ(sink.bytes, kCheckBytes);
    StringSink wrong;
    EXPECT_EQ(cache_.Read(a, 0, 100, kCheckCrc ^ 0x80000000u, wrong), ReadResult::Mismatch);
    EXPECT_EQ(wrong.calls, 0);
    EXPECT_FALSE(cache_.IsCached(a, 0));
    EXPECT_EQ(cache_.Read(a, 0, 100, kCheckCrc, wrong), ReadResult::Absent);
    EXPECT_EQ(CacheFilesIn(folder_.path()), 0u);
  }
}

TEST_F(SolidCacheTest, DiscardOtherRunsDropsWhatOtherRunsLeftIncomplete) {
  UseFolder();
  for (const auto& [tier, memory] : kTiers) {
    SCOPED_TRACE(tier);
    Limits(memory, 10);
    const ArchiveKey a = Key(std::string(tier) + ".7z");
    const RunId gone = solid_cache::NewRunId();
    ASSERT_TRUE(cache_.StoreChunk(a, 0, 0, "mine", 4, run_));
    ASSERT_TRUE(cache_.StoreChunk(a, 1, 0, "gone", 4, gone));
    ASSERT_TRUE(cache_.StoreChunk(a, 2, 0, "done", 4, gone));
    ASSERT_TRUE(cache_.EntryCompleted(a, 2, gone, 4));
    cache_.DiscardOtherRuns(run_);
    EXPECT_EQ(ReadBack(a, 2), "done");
    EXPECT_FALSE(cache_.StoreChunk(a, 1, 4, "!", 1, gone));
    EXPECT_FALSE(cache_.EntryCompleted(a, 1, gone, 4));
    ASSERT_TRUE(cache_.StoreChunk(a, 0, 4, "!", 1, run_));
    EXPECT_TRUE(cache_.EntryCompleted(a, 0, run_, 5));
    EXPECT_EQ(ReadBack(a, 0), "mine!");
  }
}

TEST_F(SolidCacheTest, InvalidKeyStoresNothing) {
  UseFolder();
  ArchiveKey gone = Key("gone.7z");
  gone.valid = false;
  EXPECT_FALSE(Store(gone, 0, Bytes(100, 15)));
  EXPECT_FALSE(cache_.IsCached(gone, 0));
  EXPECT_EQ(CacheFilesIn(folder_.path()), 0u);
}

TEST_F(SolidCacheTest, ClearEmptiesBothTiersAndStoringGoesOn) {
  UseFolder();
  const ArchiveKey a = Key("a.7z");
  EXPECT_TRUE(Store(a, 0, Bytes(100, 16)));
  Limits(0, 10);
  EXPECT_TRUE(Store(a, 1, Bytes(100, 17)));
  cache_.Clear();
  EXPECT_FALSE(cache_.IsCached(a, 0));
  EXPECT_FALSE(cache_.IsCached(a, 1));
  EXPECT_EQ(CacheFilesIn(folder_.path()), 0u);
  EXPECT_TRUE(Store(a, 2, Bytes(100, 18)));
  EXPECT_EQ(ReadBack(a, 2), Bytes(100, 18));
}

// The files of whole entries are written outside the cache lock, while
// requests read (a run's entries without a memory tier, and the memory
// tier's spill): a reader meanwhile gets each entry whole or not at all,
// every entry ends on disk, and a forget meanwhile leaves no file that the
// index does not name.
TEST_F(SolidCacheTest, EntriesWrittenWhileRequestsReadAreWholeOrAbsentAndGoWithAForget) {
  UseFolder();
  Limits(0, 0);
  constexpr std::uint32_t kCount = 96, kBatch = 8;
  std::vector<std::string> expected;
  for (std::uint32_t i = 0; i < kCount; ++i) expected.push_back(Bytes(64 * 1024 + i, static_cast<char>(i)));
  const auto storeAll = [&](const ArchiveKey& key, std::atomic<bool>& done) {
    for (std::uint32_t first = 0; first < kCount; first += kBatch) {
      std::vector<std::pair<std::uint32_t, std::vector<unsigned char>>> batch;
      for (std::uint32_t i = first; i < first + kBatch; ++i)
        batch.emplace_back(i, std::vector<unsigned char>(expected[i].begin(), expected[i].end()));
      cache_.StoreWholeEntries(key, batch, run_);
    }
    done = true;
  };
  // How many of the entries a reader got while they were written were wrong.
  const auto readWhile = [&](const ArchiveKey& key, const std::atomic<bool>& done, bool forget) {
    std::size_t wrong = 0;
    while (!done) {
      for (std::uint32_t i = 0; i < kCount; ++i) {
        StringSink sink;
        const std::string& bytes = expected[i];
        const std::uint32_t crc = platform::Crc32(bytes.data(), bytes.size());
        const auto read = cache_.Read(key, i, static_cast<std::uint32_t>(bytes.size()), crc, sink);
        if (read == ReadResult::Served && sink.bytes != bytes) ++wrong;
      }
      if (forget) cache_.Forget(key);
    }
    return wrong;
  };
  // The archive stored on a thread of its own while this one reads (and
  // forgets it, when asked); how many reads were wrong.
  const auto storeWhileReading = [&](const ArchiveKey& key, bool forget) {
    std::atomic<bool> done{false};
    std::thread writer([&] { storeAll(key, done); });
    const std::size_t wrong = readWhile(key, done, forget);
    writer.join();
    return wrong;
  };

  const ArchiveKey a = Key("a.7z");
  EXPECT_EQ(storeWhileReading(a, false), 0u);
  for (std::uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(ReadBack(a, i), expected[i]) << i;
  EXPECT_EQ(CacheFilesIn(folder_.path()), kCount);

  const ArchiveKey b = Key("b.7z");
  EXPECT_EQ(storeWhileReading(b, true), 0u);
  std::size_t keptB = 0;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const std::string back = ReadBack(b, i);
    if (back == "<absent>") continue;
    ++keptB;
    EXPECT_EQ(back, expected[i]) << i;
  }
  EXPECT_EQ(CacheFilesIn(folder_.path()), kCount + keptB);

  // The memory tier's spill, whose entries are served from their bytes
  // while their files are written.
  Limits(1, 1);
  const ArchiveKey c = Key("c.7z");
  EXPECT_EQ(storeWhileReading(c, true), 0u);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const std::string back = ReadBack(c, i);
    if (back != "<absent>") {
      EXPECT_EQ(back, expected[i]) << i;
    }
  }
}

TEST_F(SolidCacheTest, CacheFileRewrittenInPlaceIsAMismatchAndGoes) {
  UseFolder();
  Limits(0, 10);
  const ArchiveKey a = Key("a.7z");
  ASSERT_TRUE(Store(a, 0, kCheckBytes));
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    if (entry.path().extension() == ".tmp") files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  testing_support::WriteFile(files[0].string(), "123456780");
  StringSink sink;
  EXPECT_EQ(cache_.Read(a, 0, 100, kCheckCrc, sink), ReadResult::Mismatch);
  EXPECT_EQ(sink.calls, 0);
  EXPECT_FALSE(cache_.IsCached(a, 0));
  EXPECT_FALSE(std::filesystem::exists(files[0]));
}

TEST_F(SolidCacheTest, DamagedCacheFileIsDroppedNotServed) {
  UseFolder();
  Limits(0, 10);
  const ArchiveKey a = Key("a.7z");
  EXPECT_TRUE(Store(a, 0, Bytes(5000, 19)));
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    if (entry.path().extension() == ".tmp") std::filesystem::resize_file(entry.path(), 100);
  std::string out(5000, '\0');
  EXPECT_FALSE(cache_.ReadToMemory(a, 0, out.data(), 5000));
  EXPECT_FALSE(cache_.IsCached(a, 0));  // the row went with it
}

// Another program removes the index under its name (an older module's
// recovery, a user's rm) and a new one starts there: the cache files of the
// new index reuse the old one's names, so what the old index says would now
// name other entries' bytes. The process notices before it serves.
TEST_F(SolidCacheTest, IndexReplacedUnderItsNameIsNoticedBeforeAnythingIsServed) {
  if (!platform::kOpenFilesMayBeReplaced) GTEST_SKIP() << "an open index cannot be removed here";
  UseFolder();
  Limits(0, 10);
  const ArchiveKey a = Key("a.7z");
  const std::string mine = Bytes(3000, 31);
  ASSERT_TRUE(Store(a, 0, mine));
  ASSERT_EQ(ReadBack(a, 0), mine);

  ASSERT_TRUE(std::filesystem::remove(folder_.path() + "/tavu_s.db"));
  {
    SolidCache other{engine_tests::TestArchives(), engine_tests::TestPrompt()};  // another process, on the folder's new index
    other.SetLimits(cache_.Limits());
    other.SetFolder(folder_.path());
    const RunId theirs = solid_cache::NewRunId();
    const std::string bytes = Bytes(3000, 77);  // same size, another item
    ASSERT_TRUE(other.StoreChunk(Key("b.7z"), 0, 0, bytes.data(), 3000, theirs));
    ASSERT_TRUE(other.EntryCompleted(Key("b.7z"), 0, theirs, 3000));
  }
  ASSERT_EQ(CacheFilesIn(folder_.path()), 1u);  // the name the old index gave a.7z's entry

  EXPECT_EQ(ReadBack(a, 0), "<absent>");
  EXPECT_FALSE(cache_.IsCached(a, 0));
  // The process now works on the folder's present index.
  EXPECT_TRUE(cache_.IsCached(Key("b.7z"), 0));
  EXPECT_EQ(ReadBack(Key("b.7z"), 0), Bytes(3000, 77));
}


// The name a wide request's archive is filed under: the ANSI text where it
// gives the path back (shared with the narrow requests), else one of its
// own for every path, even paths whose ANSI texts are alike.
TEST(CacheName, AnsiTextWhereItNamesThePathBackElseOneOfItsOwn) {
  EXPECT_EQ(solid_cache::CacheNameOf(u"C:\\pictures\\a.7z"), "C:\\pictures\\a.7z");
  // Lone surrogates, which Windows allows in a name: the code pages that
  // cannot hold them give both paths one text ("_a.7z").
  const std::u16string paths[] = {u"\xD800" u"a.7z", u"\xD801" u"a.7z"};
  std::string names[2];
  for (int i = 0; i < 2; ++i) {
    names[i] = solid_cache::CacheNameOf(paths[i]);
    if (names[i].rfind("\x01", 0) != 0) {
      EXPECT_EQ(platform::ToUtf16(names[i], platform::CodePage::Ansi), paths[i]);
    }
  }
  EXPECT_NE(names[0], names[1]);
}

}  // namespace
