// The background extractor with the real engine, as requests on several
// threads use it at once: one run per archive decodes every item, each
// request returns with its own item, and a request for a cached item starts
// nothing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/open_archive.h"
#include "platform/text.h"
#include "solid_cache/extractor.h"
#include "solid_cache/solid_cache.h"
#include "tests/support/archive_maker.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/engine_test_support.h"

namespace {

using solid_cache::SolidCache;
using testing_support::TempFolder;

constexpr int kItems = 30;

class ExtractorTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kItems; ++i) files_["item" + std::to_string(100 + i)] = testing_support::NoiseBytes(20000 + i, i);
    testing_support::MakeArchive(archive_, folder_ / "src", files_, {"-ms=on", "-mx=1"});
    cache_.SetFolder(folder_.path());
  }
  // A run goes on after the request that started it has returned; it ends
  // before the cache it fills goes.
  void TearDown() override { solid_cache::StopExtractors(cache_); }

  // One request as the solid route makes it: the archive opened anew, its
  // key from that open, the hand-over, the wait and the read.
  std::string Request(std::uint32_t index, std::unique_ptr<solid_cache::Extractor>* left = nullptr) {
    engine::OpenedArchive opened;
    if (!engine::OpenForRequest(platform::ToUtf16(archive_, platform::CodePage::Ansi), &opened)) return "<no open>";
    solid_cache::SolidContext context;
    context.cache = &cache_;
    context.path = archive_;
    context.key = solid_cache::ArchiveKeyFrom(archive_, opened.status);
    auto extractor = std::make_unique<solid_cache::Extractor>();
    extractor->codecs = std::move(opened.codecs);
    extractor->archive = std::move(opened.archive);
    extractor->context = context;
    extractor->name = archive_;
    // A request told to decode its item itself (an early item, or no slot)
    // is, here, asked again: what is looked at is the run's.
    solid_cache::WaitOutcome outcome = solid_cache::RequestAndWait(context, extractor, index);
    while (outcome == solid_cache::WaitOutcome::Early || outcome == solid_cache::WaitOutcome::NoSlot)
      outcome = solid_cache::RequestAndWait(context, extractor, index);
    if (left != nullptr) *left = std::move(extractor);
    std::uint32_t size = 0;
    if (!cache_.CachedSize(context.key, index, &size)) return "<absent>";
    std::string bytes(size, '\0');
    if (!cache_.ReadToMemory(context.key, index, bytes.data(), size)) return "<absent>";
    return bytes;
  }

  std::string Expected(int index) const { return files_.at("item" + std::to_string(100 + index)); }

  TempFolder folder_;
  std::string archive_ = folder_ / "solid.7z";
  std::map<std::string, std::string> files_;
  SolidCache cache_;
};

TEST_F(ExtractorTest, RequestsOnSeveralThreadsShareOneRun) {
  SKIP_WITHOUT_REAL_ENGINE();
  // Four hosts' threads, each walking the archive from another place.
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> got(4, std::vector<std::string>(kItems));
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kItems; ++n) {
        const int index = (n + t * 7) % kItems;
        got[t][index] = Request(static_cast<std::uint32_t>(index));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < kItems; ++i) EXPECT_TRUE(got[t][i] == Expected(i)) << "thread " << t << " item " << i;
}

TEST_F(ExtractorTest, CachedEntryStartsNoRun) {
  SKIP_WITHOUT_REAL_ENGINE();
  ASSERT_TRUE(Request(kItems - 1) == Expected(kItems - 1));
  // The run goes on to its end; afterwards every item is a copy, and the
  // hand-over comes back unused.
  for (int i = 0; i < kItems; ++i) {
    std::unique_ptr<solid_cache::Extractor> left;
    EXPECT_TRUE(Request(static_cast<std::uint32_t>(i), &left) == Expected(i)) << i;
    if (i == 0) {
      ASSERT_NE(left, nullptr);
      EXPECT_TRUE(left->archive);
    }
  }
}

TEST_F(ExtractorTest, StoppedRunWakesItsWaitersEmptyHanded) {
  SKIP_WITHOUT_REAL_ENGINE();
  std::string last;
  std::thread waiter([&] { last = Request(kItems - 1); });
  // Stop whatever runs as soon as the run has started.
  for (int i = 0; i < 2000 && !cache_.IsCached(solid_cache::MakeArchiveKey(archive_), 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  solid_cache::StopExtractors(cache_);
  waiter.join();
  // Either the run was stopped before the last item, or it was faster.
  if (last != Expected(kItems - 1)) {
    EXPECT_EQ(last, "<absent>");
  }
  // Nothing half-decoded stays: the next request decodes afresh.
  EXPECT_TRUE(Request(kItems - 1) == Expected(kItems - 1));
}

}  // namespace
