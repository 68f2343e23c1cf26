// Pieces shared by the engine layer's unit tests: where the fake and the real
// engine modules are, an engine folder laid out from copies, and answers to
// the password question given in the user's place.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/password_prompt.h"
#include "plugin/module_objects.h"
#include "platform/abi.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/password_question.h"
#include "platform/text.h"
#include "tests/support/temp_folder.h"

namespace engine_tests {

// The module's own password prompt and kept archives, which the plug-in's
// requests use and the tests script.
inline engine::PasswordPrompt& TestPrompt() { return plugin::Module().prompt; }
inline engine::KeptArchives& TestArchives() { return plugin::Module().keptArchives; }

// For what only the Linux target has: the engine installed by the system
// package as the installation the module falls back to.
#define SKIP_UNLESS_LINUX()                                                          \
  do {                                                                               \
    if constexpr (kTargetWindows) GTEST_SKIP() << "needs the Linux engine installation"; \
  } while (0)

inline constexpr char kSystemEngineFolder[] = "/usr/lib/p7zip/";

// The real engine the tests drive, as a folder ending with a separator: the
// one the system package installs on Linux; on Windows the 7z.dll that the
// build puts beside the test programs.
inline std::string RealEngineFolder() {
  if constexpr (kTargetWindows) return std::string(TAVU_FAKES_DIR) + "/";
  return kSystemEngineFolder;
}

// A Windows build may lack the engine beside its programs; on Linux the
// engine is a build dependency, so its absence fails the test instead.
#define SKIP_WITHOUT_REAL_ENGINE()                                                           \
  do {                                                                                       \
    platform::FileStatus engineStatus;                                                       \
    if (kTargetWindows &&                                                                    \
        !platform::QueryFileStatus(engine_tests::RealEngineFolder() + platform::kEngineModuleName, &engineStatus)) \
      GTEST_SKIP() << "no engine module in " << engine_tests::RealEngineFolder();          \
  } while (0)

// The file name ending of modules on this target.
inline const std::string kModuleSuffix = kTargetWindows ? ".dll" : ".so";

inline std::string FakeModule(const std::string& name) { return std::string(TAVU_FAKES_DIR) + "/" + name + kModuleSuffix; }

// Copies a fake module to `target` (a full path), making its folder.
inline void PlaceFake(const std::string& name, const std::string& target) {
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::filesystem::copy_file(FakeModule(name), target, std::filesystem::copy_options::overwrite_existing);
}

// The folder as LoadEnginesFrom takes it: ending with the separator.
inline std::string AsFolder(const testing_support::TempFolder& folder) {
  return folder.path() + platform::kPathSeparator;
}

inline std::u16string U16(const std::string& utf8) { return platform::ToUtf16(utf8, platform::CodePage::Utf8); }
inline std::string U8(const std::u16string& text) { return platform::FromUtf16(text, platform::CodePage::Utf8); }

inline platform::PasswordAnswer Ok(const std::u16string& password) {
  platform::PasswordAnswer answer;
  answer.choice = platform::PasswordAnswer::Choice::Ok;
  answer.password = password;
  return answer;
}
inline platform::PasswordAnswer SkipItem() {
  platform::PasswordAnswer answer;
  answer.choice = platform::PasswordAnswer::Choice::SkipItem;
  return answer;
}
inline platform::PasswordAnswer SkipArchive() {
  platform::PasswordAnswer answer;
  answer.choice = platform::PasswordAnswer::Choice::SkipArchive;
  return answer;
}

// The user's answers, given in order, and the questions they answered. A
// question with no answer left gets "Skip Archive", so that a fault in the
// loops cannot make a test ask forever.
struct ScriptedUser {
  static inline std::deque<platform::PasswordAnswer> answers;
  static inline std::vector<platform::PasswordQuestion> questions;

  static platform::PasswordAnswer Ask(const platform::PasswordQuestion& question) {
    questions.push_back(question);
    platform::PasswordAnswer answer = SkipArchive();
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    answer.topMost = question.topMost;
    return answer;
  }
  static void Reset(std::deque<platform::PasswordAnswer> script) {
    answers = std::move(script);
    questions.clear();
  }
};

// Puts the scripted user in front of the process-wide prompt for one test,
// with nothing remembered from earlier tests, and the real question back
// afterwards.
class ScriptedUserAtPrompt {
 public:
  explicit ScriptedUserAtPrompt(std::deque<platform::PasswordAnswer> script = {})
      : previous_(TestPrompt().ReplaceAskForTesting(&ScriptedUser::Ask)) {
    ScriptedUser::Reset(std::move(script));
    TestPrompt().ForgetPassword();
  }
  ~ScriptedUserAtPrompt() {
    TestPrompt().ForgetPassword();
    TestPrompt().ReplaceAskForTesting(previous_);
  }
  ScriptedUserAtPrompt(const ScriptedUserAtPrompt&) = delete;
  ScriptedUserAtPrompt& operator=(const ScriptedUserAtPrompt&) = delete;

 private:
  engine::PasswordPrompt::Ask previous_;
};

}  // namespace engine_tests
