// The process-wide password state. It answers every password request of the
// engine, remembers the last password typed (in memory only), asks the user
// when it has none or the remembered one failed, and tells the open and
// extraction loops whether to try again. Calls are serialised: the host's
// thread and the background extractor share the one instance.
#pragma once

#include <atomic>
#include <string>

#include "platform/password_question.h"
#include "platform/sync.h"

namespace engine {

class PasswordPrompt {
 public:
  using Ask = platform::PasswordAnswer (*)(const platform::PasswordQuestion&);

  static PasswordPrompt& Instance();
  explicit PasswordPrompt(Ask ask = &platform::AskPassword) : ask_(ask) {}

  void BeginArchive(const std::u16string& path);
  // An archive without a path (an image in memory) is a new archive every
  // time: nothing tells two images apart, so a skip of one must not carry
  // over to the next. The remembered password stays, as for any new archive.
  void BeginUnnamedArchive();
  std::u16string GetPassword(bool atOpen);
  void MarkFailed();
  void ClearFailed();
  bool ShouldRetry();
  bool IsPasswordConfirmed();
  void EndItem();
  void ForgetPassword();

  bool topMost();
  void SetTopMost(bool on);

  // Test seam: replaces the way the question is asked and returns the
  // previous way, so that a test can answer in the user's place. Nothing
  // else of the state changes.
  Ask ReplaceAskForTesting(Ask ask);

 private:
  bool ShouldRetryLocked() const { return asked_ && failed_ && !skipItem_ && !skipArchive_; }

  platform::CriticalSection lock_;
  Ask ask_;
  bool havePassword_ = false;
  bool asked_ = false;
  bool freshArchive_ = false;
  bool failed_ = false;
  bool atOpen_ = false;
  bool skipItem_ = false;
  bool skipArchive_ = false;
  std::atomic<bool> topMost_{false};
  std::u16string password_;
  std::u16string archivePath_;
};

}  // namespace engine
