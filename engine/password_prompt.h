// The password state of the process: the composition root makes one, and
// every open and extraction (the host's requests, the solid cache's runs,
// whole-archive passes) asks it. It answers every password request of the
// engine, remembers the last password typed (in memory only), asks the user
// when it has none or the remembered one failed, and tells the open and
// extraction loops whether to try again.
//
// Its state, per archive (the path of the last BeginArchive):
// - the remembered password (`havePassword_`, `password_`), kept across
//   archives until ForgetPassword or a failed retry;
// - the archive's attempt: `asked_` (a password was handed out since the
//   item began), `failed_` (an open or a decode with it failed),
//   `skipItem_` / `skipArchive_` (the user's answer), `freshArchive_` (no
//   password typed for this archive yet);
// - `topMost_`, the stay-on-top flag of the question's window, which the
//   settings load and save (without the lock, see topMost()).
//
// Who calls what:
// - the openers (engine/open_archive.cpp): BeginArchive or
//   BeginUnnamedArchive once per open, GetPassword(true) through the open
//   callback, MarkFailed / ClearFailed after each attempt, ShouldRetry to
//   decide on another attempt;
// - the extractions (ExtractItem, the solid cache's runs, whole-archive
//   passes): GetPassword(false) through the extract callback, MarkFailed for
//   an item that failed as a wrong password makes it fail, ShouldRetry, and
//   EndItem when the item (or the run) is done; IsPasswordConfirmed and
//   ForgetPassword before an extraction that must not reuse a password
//   typed for another archive;
// - the settings and the dialogs: topMost / SetTopMost.
//
// Calls are serialised by one lock, held while the question is shown: a
// second thread that needs a password waits for the user's answer to the
// first and then sees it.
#pragma once

#include <atomic>
#include <string>

#include "platform/password_question.h"
#include "platform/sync.h"

namespace engine {

class PasswordPrompt {
 public:
  using Ask = platform::PasswordAnswer (*)(const platform::PasswordQuestion&);

  explicit PasswordPrompt(Ask ask = &platform::AskPassword) : ask_(ask) {}

  // A new archive resets the attempt (not the remembered password); the
  // same path again keeps it.
  void BeginArchive(const std::u16string& path);
  // An archive without a path (an image in memory) is a new archive every
  // time: nothing tells two images apart, so a skip of one must not carry
  // over to the next. The remembered password stays, as for any new archive.
  void BeginUnnamedArchive();
  // The remembered password, or the user's answer when there is none or
  // it failed (empty after a skip, and for the rest of an archive skipped).
  std::u16string GetPassword(bool atOpen);
  void MarkFailed();
  void ClearFailed();
  // A password was handed out, it failed, and the user skipped nothing.
  bool ShouldRetry();
  // A password typed for this archive that has not failed.
  bool IsPasswordConfirmed();
  // The item is done: its attempt's flags go (Skip Archive stays).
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
