#include "engine/password_prompt.h"

namespace engine {

void PasswordPrompt::BeginArchive(const std::u16string& path) {
  platform::Locked hold(lock_);
  if (path == archivePath_) return;
  asked_ = failed_ = skipItem_ = skipArchive_ = false;
  freshArchive_ = true;
  archivePath_ = path;
}

// Every path that reaches BeginArchive names a file, so the empty path left
// behind here makes the next file a new archive too.
void PasswordPrompt::BeginUnnamedArchive() {
  platform::Locked hold(lock_);
  asked_ = failed_ = skipItem_ = skipArchive_ = false;
  freshArchive_ = true;
  archivePath_.clear();
}

// The question is asked with the lock held: a second thread that needs a
// password waits for the user's answer to the first and then sees it.
std::u16string PasswordPrompt::GetPassword(bool atOpen) {
  platform::Locked hold(lock_);
  atOpen_ = atOpen;
  if (ShouldRetryLocked()) {
    havePassword_ = false;
  } else if (havePassword_) {
    asked_ = true;
    return password_;
  }
  if (!skipItem_ && !skipArchive_) {
    platform::PasswordQuestion question;
    question.atOpen = atOpen_;
    question.retry = ShouldRetryLocked();
    question.topMost = topMost_.load();
    const platform::PasswordAnswer answer = ask_(question);
    topMost_.store(answer.topMost);
    switch (answer.choice) {
      case platform::PasswordAnswer::Choice::Ok:
        password_ = answer.password;
        havePassword_ = true;
        freshArchive_ = false;
        break;
      case platform::PasswordAnswer::Choice::SkipArchive:
        skipArchive_ = true;
        havePassword_ = false;
        break;
      case platform::PasswordAnswer::Choice::SkipItem:
        skipItem_ = true;
        havePassword_ = false;
        break;
    }
    failed_ = false;
  }
  if (!havePassword_) password_.clear();
  asked_ = true;
  return password_;
}

void PasswordPrompt::MarkFailed() {
  platform::Locked hold(lock_);
  failed_ = true;
}

void PasswordPrompt::ClearFailed() {
  platform::Locked hold(lock_);
  failed_ = false;
}

bool PasswordPrompt::ShouldRetry() {
  platform::Locked hold(lock_);
  return ShouldRetryLocked();
}

bool PasswordPrompt::IsPasswordConfirmed() {
  platform::Locked hold(lock_);
  return !freshArchive_ && !failed_ && !skipItem_ && !skipArchive_;
}

void PasswordPrompt::EndItem() {
  platform::Locked hold(lock_);
  asked_ = failed_ = skipItem_ = false;
}

void PasswordPrompt::ForgetPassword() {
  platform::Locked hold(lock_);
  havePassword_ = false;
}

// Without the lock: a thread's attach sets it from the settings file inside
// the loader's notification, while another thread may hold the lock for as
// long as its question is shown, and showing a window may need the loader.
bool PasswordPrompt::topMost() { return topMost_.load(); }

void PasswordPrompt::SetTopMost(bool on) { topMost_.store(on); }

PasswordPrompt::Ask PasswordPrompt::ReplaceAskForTesting(Ask ask) {
  platform::Locked hold(lock_);
  const Ask previous = ask_;
  ask_ = ask;
  return previous;
}

}  // namespace engine
