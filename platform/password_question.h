// The question that asks the user for an archive's password. On Windows it is
// the modal dialog 105; on Linux a question on the controlling terminal, and
// without a terminal the answer "Skip Archive", so that nothing waits for a
// user who is not there.
#pragma once

#include <string>

namespace platform {

struct PasswordQuestion {
  bool atOpen = false;  // "Skip" is not offered while an archive is opened
  bool retry = false;   // the retry wording is shown
  bool topMost = false; // the dialog stays above other windows
};

struct PasswordAnswer {
  enum class Choice { Ok, SkipItem, SkipArchive };
  Choice choice = Choice::SkipArchive;
  std::u16string password;  // with Ok
  bool topMost = false;     // the stay-on-top flag as the user left it
};

PasswordAnswer AskPassword(const PasswordQuestion& question);

// The texts of the question, shared by both backends.
inline constexpr char kPasswordCaption[] = "tavu_s.spi password";
inline constexpr char kPasswordLabel[] = "Input password:";
inline constexpr char kPasswordRetryLabel[] =
    "Extract error, maybe caused by wrong password,\nretype password:";

}  // namespace platform
