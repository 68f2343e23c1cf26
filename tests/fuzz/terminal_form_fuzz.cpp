// libFuzzer target: the Linux configuration form (and from it the solid-cache
// form) typed from the fuzzer's bytes, one line per line of input, on the
// module's own code, on live objects of the harness's own, with a settings
// file in a private folder. The first byte
// picks the answers to the form's questions (yes, no, none). Any input must
// end the form without a fault, and what it saved must read back.
//
// Folder names typed into the form stay inside the private folder: path
// separators and ".." are typed as other characters, and the working folder
// is the private one, so a typed folder is always one of its own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/ini_places.h"
#include "dialogs/terminal_form.h"
#include "plugin/module_start.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/support/own_live_objects.h"

namespace {

class FuzzedTerminal : public dialogs::LineTerminal {
 public:
  explicit FuzzedTerminal(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  void Say(const std::string& text) override { said_ += text.size(); }
  bool ReadLine(std::string* line) override {
    if (next_ == lines_.size()) return false;
    *line = lines_[next_++];
    return true;
  }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  std::size_t said_ = 0;
};

platform::MessageAnswer gAnswers[3];
unsigned gAsked = 0;

platform::MessageAnswer Ask(const std::string&, const std::string&, platform::MessageButtons) {
  return gAnswers[gAsked++ % 3];
}

config::IniPlaces gPlaces;
std::string gModule;

// Made at the first use, so that they outlive every input.
const dialogs::LiveObjects& Live() {
  static testing_support::OwnLiveObjects objects;
  return objects.live;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_host::MakePrivateFolder();
  const std::filesystem::path folder = fuzz_host::Folder();
  std::filesystem::create_directories(folder / "module");
  if (::chdir(folder.c_str()) != 0) std::abort();
  gModule = (folder / "module/tavu_s.spi").string();
  gPlaces = config::IniPlacesFor(gModule);
  plugin::StartModule(Live(), {{"zip", "zip"}, {"7z", "7z"}, {"rar", "Rar"}, {"cbr", "Rar"}, {"tar", "tar"}}, gModule,
                      &config::NobodyToAsk);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const platform::MessageAnswer kAnswers[] = {platform::MessageAnswer::Yes, platform::MessageAnswer::No,
                                                     platform::MessageAnswer::NoAnswer, platform::MessageAnswer::Ok};
  for (int i = 0; i < 3; ++i) gAnswers[i] = kAnswers[(data[0] >> (2 * i)) & 3];
  gAsked = 0;
  std::vector<std::string> lines(1);
  for (std::size_t i = 1; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\n') {
      lines.emplace_back();
      continue;
    }
    if (c == '/' || c == '\\') c = '_';
    if (c == '.' && !lines.back().empty() && lines.back().back() == '.') c = '_';
    lines.back() += c;
  }
  if (lines.back().empty()) lines.pop_back();

  // Each input starts from no settings file at all, in either place.
  std::error_code ignored;
  std::filesystem::remove(gPlaces.perUser, ignored);
  std::filesystem::remove(gPlaces.beside, ignored);
  plugin::RereadSettings(Live(), gModule, &config::NobodyToAsk);

  FuzzedTerminal terminal(std::move(lines));
  dialogs::RunConfigurationForm(terminal, Live(), gPlaces, &Ask);
  plugin::RereadSettings(Live(), gModule, &config::NobodyToAsk);
  return 0;
}
