// The decision a waiting request takes at each look at its archive's run,
// case by case: every way the wait ends, and the states in which it goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "solid_cache/wait_decision.h"

namespace {

using solid_cache::DecideWait;
using solid_cache::RunStatus;
using solid_cache::WaitBounds;
using solid_cache::WaitOutcome;
using Phase = RunStatus::Phase;
using Ending = RunStatus::Ending;

constexpr std::uint32_t kCheap = 0;   // ends at 100 bytes of 10,000: within a twentieth
constexpr std::uint32_t kDear = 2;    // ends at 10,000: past it

// A run in `phase` (ended with `ending`), its items' ends known.
std::unique_ptr<RunStatus> RunIn(Phase phase, Ending ending = Ending::Finished) {
  auto status = std::make_unique<RunStatus>();
  status->SetItemEnds({100, 5000, 10000}, 10000 / 20);
  if (phase == Phase::Ended) status->Ended(ending);
  else if (phase != Phase::Starting) status->Enter(phase);
  return status;
}

TEST(WaitDecision, EveryEndOfTheWaitAndEveryStateThatWaitsOn) {
  const WaitBounds patient;  // the run has just moved: within every bound
  WaitBounds impatient;
  impatient.lockWait = impatient.stall = std::chrono::milliseconds(-1);
  struct Case {
    const char* what;
    bool cached;
    std::uint32_t index;
    std::unique_ptr<RunStatus> status;
    bool running;
    WaitBounds bounds;
    std::optional<WaitOutcome> expected;
  };
  std::vector<Case> cases;
  cases.push_back({"complete now", true, kDear, RunIn(Phase::Decoding), true, patient, WaitOutcome::Cached});
  cases.push_back({"complete, no run", true, kDear, nullptr, false, patient, WaitOutcome::Cached});
  cases.push_back({"no run at all", false, kDear, nullptr, false, patient, WaitOutcome::RunEnded});
  cases.push_back({"thread gone", false, kDear, RunIn(Phase::Decoding), false, patient, WaitOutcome::RunEnded});
  cases.push_back({"finished without it", false, kDear, RunIn(Phase::Ended), true, patient, WaitOutcome::RunEnded});
  cases.push_back({"gave way", false, kDear, RunIn(Phase::Ended, Ending::GaveWay), true, patient,
                   WaitOutcome::RunEnded});
  cases.push_back({"cancelled", false, kDear, RunIn(Phase::Ended, Ending::Cancelled), true, patient,
                   WaitOutcome::Cancelled});
  cases.push_back({"no lock", false, kDear, RunIn(Phase::Ended, Ending::NoLock), true, patient, WaitOutcome::NoLock});
  cases.push_back({"starting", false, kDear, RunIn(Phase::Starting), true, impatient, std::nullopt});
  cases.push_back({"no slot", false, kDear, RunIn(Phase::WaitingForSlot), true, patient, WaitOutcome::NoSlot});
  cases.push_back({"other process, moving", false, kDear, RunIn(Phase::WaitingForArchive), true, patient,
                   std::nullopt});
  cases.push_back({"other process, still", false, kDear, RunIn(Phase::WaitingForArchive), true, impatient,
                   WaitOutcome::NoLock});
  cases.push_back({"decoding, cheap item", false, kCheap, RunIn(Phase::Decoding), true, patient, WaitOutcome::Early});
  cases.push_back({"decoding, dear item", false, kDear, RunIn(Phase::Decoding), true, patient, std::nullopt});
  // A worker of the run has begun the item's block, handing out each item
  // as it decodes it.
  std::unique_ptr<RunStatus> reaching = RunIn(Phase::Decoding);
  reaching->Reaching({kCheap});
  cases.push_back({"decoding its block, cheap item", false, kCheap, std::move(reaching), true, patient, std::nullopt});
  cases.push_back({"decoding, still", false, kDear, RunIn(Phase::Decoding), true, impatient, WaitOutcome::Stalled});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecideWait(c.cached, c.index, c.status.get(), c.running, c.bounds), c.expected);
  }
}

TEST(WaitDecision, NotKeptOutranksTheRunsState) {
  const std::unique_ptr<RunStatus> status = RunIn(Phase::Decoding);
  status->NotKept(kDear);
  EXPECT_EQ(DecideWait(false, kDear, status.get(), true, WaitBounds{}), WaitOutcome::NotKept);
  // Until the run's next attempt, which stores everything again.
  status->ForgetNotKept();
  EXPECT_EQ(DecideWait(false, kDear, status.get(), true, WaitBounds{}), std::nullopt);
}

TEST(WaitDecision, EarlyDecodesSpendTheRunsBudget) {
  const std::unique_ptr<RunStatus> status = RunIn(Phase::Decoding);
  // 500 bytes of direct decoding: the first item five times, not a sixth.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(DecideWait(false, kCheap, status.get(), true, WaitBounds{}), WaitOutcome::Early);
  EXPECT_EQ(DecideWait(false, kCheap, status.get(), true, WaitBounds{}), std::nullopt);
}

TEST(WaitDecision, AnEntryDeliveredByAnotherProcessesRunCountsAsItMoving) {
  const std::unique_ptr<RunStatus> status = RunIn(Phase::WaitingForArchive);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_GE(status->Still(), std::chrono::milliseconds(30));
  EXPECT_EQ(DecideWait(true, kDear, status.get(), true, WaitBounds{}), WaitOutcome::Cached);
  EXPECT_LT(status->Still(), std::chrono::milliseconds(30));
}

}  // namespace
