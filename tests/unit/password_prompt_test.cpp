// The password state shared by every open and extraction of the process:
// when the user is asked, what the engine receives, when a loop tries again,
// and that two threads needing a password at once see one question.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/password_prompt.h"
#include "tests/unit/engine_test_support.h"

namespace {

using engine::PasswordPrompt;
using namespace engine_tests;

// A prompt of its own for each test, with the scripted user in front of it.
class Prompt : public ::testing::Test {
 protected:
  void Script(std::deque<platform::PasswordAnswer> answers) { ScriptedUser::Reset(std::move(answers)); }
  std::size_t Asked() const { return ScriptedUser::questions.size(); }
  const platform::PasswordQuestion& LastQuestion() const { return ScriptedUser::questions.back(); }

  void SetUp() override { ScriptedUser::Reset({}); }
  PasswordPrompt prompt_{&ScriptedUser::Ask};
};

TEST_F(Prompt, AsksOnceAndRemembersForTheNextItem) {
  Script({Ok(u"secret")});
  prompt_.BeginArchive(u"a.7z");
  EXPECT_EQ(prompt_.GetPassword(false), u"secret");
  EXPECT_EQ(Asked(), 1u);
  EXPECT_FALSE(LastQuestion().atOpen);
  EXPECT_FALSE(LastQuestion().retry);
  prompt_.EndItem();
  EXPECT_TRUE(prompt_.IsPasswordConfirmed());
  EXPECT_EQ(prompt_.GetPassword(false), u"secret");
  EXPECT_EQ(Asked(), 1u);
}

TEST_F(Prompt, WrongPasswordIsDroppedAndAskedForWithTheRetryWording) {
  Script({Ok(u"wrong"), Ok(u"right")});
  prompt_.BeginArchive(u"a.7z");
  EXPECT_EQ(prompt_.GetPassword(false), u"wrong");
  EXPECT_FALSE(prompt_.ShouldRetry());
  prompt_.MarkFailed();
  EXPECT_TRUE(prompt_.ShouldRetry());
  EXPECT_FALSE(prompt_.IsPasswordConfirmed());
  EXPECT_EQ(prompt_.GetPassword(false), u"right");
  ASSERT_EQ(Asked(), 2u);
  EXPECT_TRUE(LastQuestion().retry);
  // The answer clears the failure: the new password has not failed yet.
  EXPECT_FALSE(prompt_.ShouldRetry());
}

TEST_F(Prompt, FailureWithoutAPasswordRequestIsNotRetried) {
  prompt_.BeginArchive(u"not-an-archive.7z");
  prompt_.MarkFailed();
  EXPECT_FALSE(prompt_.ShouldRetry());
  EXPECT_EQ(Asked(), 0u);
}

TEST_F(Prompt, SkipItemLastsForTheCurrentRequest) {
  Script({SkipItem(), Ok(u"secret")});
  prompt_.BeginArchive(u"a.7z");
  EXPECT_EQ(prompt_.GetPassword(false), u"");
  prompt_.MarkFailed();
  EXPECT_FALSE(prompt_.ShouldRetry());
  // More encrypted data in the same request gets empty text without a question.
  EXPECT_EQ(prompt_.GetPassword(false), u"");
  EXPECT_EQ(Asked(), 1u);
  prompt_.EndItem();
  EXPECT_EQ(prompt_.GetPassword(false), u"secret");
  EXPECT_EQ(Asked(), 2u);
}

TEST_F(Prompt, SkipArchiveLastsUntilAnotherArchiveBegins) {
  Script({Ok(u"old"), SkipArchive(), Ok(u"new")});
  prompt_.BeginArchive(u"a.7z");
  EXPECT_EQ(prompt_.GetPassword(true), u"old");
  prompt_.MarkFailed();
  EXPECT_EQ(prompt_.GetPassword(true), u"");  // the retry question, answered "Skip Archive"
  EXPECT_EQ(Asked(), 2u);
  EXPECT_TRUE(LastQuestion().retry);
  prompt_.MarkFailed();
  EXPECT_FALSE(prompt_.ShouldRetry());
  for (const auto step : {0, 1, 2}) {
    SCOPED_TRACE(step);
    if (step == 1) prompt_.EndItem();
    if (step == 2) prompt_.BeginArchive(u"a.7z");  // the same archive again
    EXPECT_EQ(prompt_.GetPassword(false), u"");
    EXPECT_FALSE(prompt_.IsPasswordConfirmed());
  }
  EXPECT_EQ(Asked(), 2u);
  // The path compares with case: this is another archive.
  prompt_.BeginArchive(u"A.7z");
  EXPECT_EQ(prompt_.GetPassword(false), u"new");
  EXPECT_EQ(Asked(), 3u);
}

TEST_F(Prompt, NextArchiveGetsTheRememberedPasswordButIsNotConfirmed) {
  Script({Ok(u"secret"), Ok(u"other")});
  prompt_.BeginArchive(u"a.rar");
  prompt_.GetPassword(false);
  prompt_.EndItem();
  EXPECT_TRUE(prompt_.IsPasswordConfirmed());

  prompt_.BeginArchive(u"b.rar");
  EXPECT_FALSE(prompt_.IsPasswordConfirmed());
  EXPECT_EQ(prompt_.GetPassword(false), u"secret");
  EXPECT_EQ(Asked(), 1u);
  // Only an answer in the question confirms a password for this archive.
  EXPECT_FALSE(prompt_.IsPasswordConfirmed());
  prompt_.ForgetPassword();
  EXPECT_EQ(prompt_.GetPassword(false), u"other");
  EXPECT_EQ(Asked(), 2u);
  EXPECT_TRUE(prompt_.IsPasswordConfirmed());
}

TEST_F(Prompt, EmptyAnswerIsAPassword) {
  Script({Ok(u"")});
  prompt_.BeginArchive(u"a.7z");
  EXPECT_EQ(prompt_.GetPassword(false), u"");
  EXPECT_EQ(prompt_.GetPassword(false), u"");
  EXPECT_EQ(Asked(), 1u);
  EXPECT_TRUE(prompt_.IsPasswordConfirmed());
}

TEST_F(Prompt, QuestionCarriesWhereItComesFromAndTheStayOnTopFlag) {
  Script({Ok(u"x"), Ok(u"x")});
  prompt_.SetTopMost(true);
  prompt_.BeginArchive(u"a.7z");
  prompt_.GetPassword(true);
  EXPECT_TRUE(LastQuestion().atOpen);
  EXPECT_TRUE(LastQuestion().topMost);
  // The scripted user hands the flag back as it was shown; the user's toggle
  // in the question is kept.
  prompt_.SetTopMost(false);
  prompt_.ForgetPassword();
  prompt_.GetPassword(false);
  EXPECT_FALSE(LastQuestion().atOpen);
  EXPECT_FALSE(LastQuestion().topMost);
  EXPECT_FALSE(prompt_.topMost());
}

// The user toggles "stay on top" while answering.
platform::PasswordAnswer OkAndToggleTopMost(const platform::PasswordQuestion& question) {
  platform::PasswordAnswer answer = Ok(u"x");
  answer.topMost = !question.topMost;
  return answer;
}

TEST(PromptTopMost, ToggleInTheQuestionIsKept) {
  PasswordPrompt prompt(&OkAndToggleTopMost);
  prompt.BeginArchive(u"a.7z");
  prompt.GetPassword(false);
  EXPECT_TRUE(prompt.topMost());
}

// A user who takes a while to answer, and a count of questions open at once.
struct SlowUser {
  static inline std::atomic<int> asking{0}, mostAtOnce{0}, questions{0};
  static inline std::atomic<bool> questionShown{false};
  static platform::PasswordAnswer Ask(const platform::PasswordQuestion&) {
    const int now = ++asking;
    if (now > mostAtOnce) mostAtOnce = now;
    ++questions;
    questionShown = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    --asking;
    return Ok(u"secret");
  }
};

TEST(PromptThreads, TwoThreadsNeedingAPasswordSeeOneQuestion) {
  PasswordPrompt prompt(&SlowUser::Ask);
  prompt.BeginArchive(u"a.7z");
  std::u16string first, second;
  std::thread host([&] { first = prompt.GetPassword(false); });
  while (!SlowUser::questionShown) std::this_thread::yield();
  // The extractor's thread asks while the question is on screen.
  std::thread extractor([&] { second = prompt.GetPassword(false); });
  host.join();
  extractor.join();
  EXPECT_EQ(SlowUser::questions, 1);
  EXPECT_EQ(SlowUser::mostAtOnce, 1);
  EXPECT_EQ(first, u"secret");
  EXPECT_EQ(second, u"secret");
}

}  // namespace
