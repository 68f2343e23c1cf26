// Archives kept between requests, with the real engine: what is kept and for
// how long, what a second request finds while the first has the archive,
// and a lease that is never shared, with many threads borrowing at once
// while the closing thread comes and goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/kept_archives.h"
#include "engine/password_prompt.h"
#include "plugin/module_objects.h"
#include "platform/text.h"
#include "tests/support/archive_maker.h"
#include "tests/support/temp_folder.h"

namespace {

using engine::KeepingRules;
using engine::KeptArchives;
using testing_support::TempFolder;
using namespace std::chrono_literals;

KeepingRules Rules(std::size_t capacity, int idleMs, int busyMs) {
  KeepingRules rules;
  rules.capacity = capacity;
  rules.idleClose = boost::chrono::milliseconds(idleMs);
  rules.busyWait = boost::chrono::milliseconds(busyMs);
  return rules;
}

class KeptArchivesTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int a = 0; a < 3; ++a) {
      const std::string path = folder_ / ("a" + std::to_string(a) + ".zip");
      testing_support::MakeArchive(path, folder_ / ("src" + std::to_string(a)),
                                   {{"x.bin", testing_support::NoiseBytes(1000, a)}}, {"-tzip", "-mx=0"});
      paths_.push_back(platform::ToUtf16(path, platform::CodePage::Ansi));
    }
  }

  // The engine's archive object of a lease, held so that no later object
  // can be made at its address.
  static engine::ComPtr<engine::IInArchive> Object(const KeptArchives::Lease& lease) { return lease->archive; }

  TempFolder folder_;
  std::vector<std::u16string> paths_;
  engine::PasswordPrompt prompt_;
};

TEST_F(KeptArchivesTest, KeptUntilIdleOrCrowdedOut) {
  KeptArchives kept(*plugin::Module().codecs, prompt_, Rules(2, 300, 0));
  engine::ComPtr<engine::IInArchive> first;
  {
    KeptArchives::Lease lease = kept.Borrow(paths_[0]);
    ASSERT_TRUE(lease);
    first = Object(lease);
  }
  EXPECT_EQ(kept.idleCount(), 1u);
  EXPECT_EQ(Object(kept.Borrow(paths_[0])).get(), first.get()) << "not kept for the next request";

  // Idle too long: closed, and the next request opens anew.
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (kept.idleCount() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(kept.idleCount(), 0u);
  EXPECT_NE(Object(kept.Borrow(paths_[0])).get(), first.get());

  // Three archives given back with room for two: the one idle longest goes.
  engine::ComPtr<engine::IInArchive> objects[3];
  kept.CloseIdle();
  for (int a = 0; a < 3; ++a) objects[a] = Object(kept.Borrow(paths_[a]));
  EXPECT_EQ(kept.idleCount(), 2u);
  EXPECT_NE(Object(kept.Borrow(paths_[0])).get(), objects[0].get());
  EXPECT_EQ(Object(kept.Borrow(paths_[2])).get(), objects[2].get());

  kept.Shutdown();
  EXPECT_EQ(kept.idleCount(), 0u);
  { KeptArchives::Lease lease = kept.Borrow(paths_[1]); }
  EXPECT_EQ(kept.idleCount(), 0u) << "kept after the shut-down";
}

// A request that finds the archive of its path borrowed waits for it up to
// the bound, then opens its own; both are kept.
TEST_F(KeptArchivesTest, BusyArchive) {
  for (const int busyMs : {0, 2000}) {
    SCOPED_TRACE("busy wait " + std::to_string(busyMs) + " ms");
    KeptArchives kept(*plugin::Module().codecs, prompt_, Rules(4, 5000, busyMs));
    KeptArchives::Lease held = kept.Borrow(paths_[0]);
    const engine::ComPtr<engine::IInArchive> heldObject = Object(held);
    std::thread giveBack([&] {
      std::this_thread::sleep_for(100ms);
      held = KeptArchives::Lease();
    });
    const KeptArchives::Lease second = kept.Borrow(paths_[0]);
    if (busyMs == 0) {
      EXPECT_NE(Object(second).get(), heldObject.get());
    } else {
      EXPECT_EQ(Object(second).get(), heldObject.get()) << "did not wait for the busy archive";
    }
    giveBack.join();
  }

  KeptArchives kept(*plugin::Module().codecs, prompt_, Rules(4, 5000, 0));
  {
    KeptArchives::Lease one = kept.Borrow(paths_[1]), two = kept.Borrow(paths_[1]);
    ASSERT_TRUE(one && two);
  }
  EXPECT_EQ(kept.idleCount(), 2u);
}

// Leases are never shared, whatever the timing; the closing thread ends and
// starts again many times meanwhile.
TEST_F(KeptArchivesTest, ManyThreadsNeverShareALease) {
  KeptArchives kept(*plugin::Module().codecs, prompt_, Rules(2, 2, 1));
  std::mutex inUseLock;
  std::set<engine::IInArchive*> inUse;
  std::atomic<int> shared{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        KeptArchives::Lease lease = kept.Borrow(paths_[static_cast<std::size_t>((t + i) % 3)]);
        if (!lease) {
          ++failed;
          continue;
        }
        engine::IInArchive* object = lease->archive.get();
        {
          std::lock_guard<std::mutex> hold(inUseLock);
          if (!inUse.insert(object).second) ++shared;
        }
        engine::UInt32 count = 0;
        if (object->GetNumberOfItems(&count) != engine::S_OK || count != 1) ++failed;
        if (i % 7 == 0) std::this_thread::sleep_for(3ms);
        std::lock_guard<std::mutex> hold(inUseLock);
        inUse.erase(object);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared, 0);
  EXPECT_EQ(failed, 0);
}

// A file replaced under a kept archive is opened anew, and the lease tells
// under which status the old one was opened.
TEST_F(KeptArchivesTest, ReplacedFileIsOpenedAnew) {
  KeptArchives kept(*plugin::Module().codecs, prompt_, Rules(4, 5000, 0));
  engine::ComPtr<engine::IInArchive> first = Object(kept.Borrow(paths_[0]));
  const std::string narrow = platform::FromUtf16(paths_[0], platform::CodePage::Ansi);
  const std::string other = platform::FromUtf16(paths_[1], platform::CodePage::Ansi);
  testing_support::WriteFile(narrow + ".new", testing_support::ReadFile(other));
  ASSERT_TRUE(platform::ReplaceFileWith(narrow + ".new", narrow));
  const KeptArchives::Lease lease = kept.Borrow(paths_[0]);
  ASSERT_TRUE(lease);
  EXPECT_NE(Object(lease).get(), first.get());
  ASSERT_NE(lease.superseded(), nullptr);
  EXPECT_EQ(kept.Borrow(paths_[2]).superseded(), nullptr);
}

}  // namespace
