#include "dialogs/configuration_dialog.h"

#include "dialogs/about_text.h"
#include "dialogs/configuration_windows.h"
#include "dialogs/terminal_form.h"
#include "platform/abi.h"
#include "platform/message_box.h"
#include "platform/terminal.h"

namespace dialogs {

namespace {

class TerminalLines : public LineTerminal {
 public:
  explicit TerminalLines(platform::ControllingTerminal& terminal) : terminal_(terminal) {}
  void Say(const std::string& text) override { terminal_.Say(text); }
  bool ReadLine(std::string* line) override { return terminal_.ReadLine(line); }

 private:
  platform::ControllingTerminal& terminal_;
};

}  // namespace

void ShowConfigurationDialog(const LiveObjects& live, void* parent, int mode) {
  if constexpr (kTargetWindows) {
    ShowConfigurationWindows(live, parent, mode);
  } else {
    platform::ControllingTerminal terminal;
    if (!terminal.isOpen()) return;
    TerminalLines lines(terminal);
    // The messages are questions on the same terminal.
    if (mode == 0) {
      RunAboutForm(lines, EngineVersionText());
    } else {
      RunConfigurationForm(lines, live, &platform::ShowWarningBox);
    }
  }
}

}  // namespace dialogs
