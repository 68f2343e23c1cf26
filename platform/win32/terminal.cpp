// Windows shows dialogs instead; a module there has no terminal to talk to.
#include "platform/terminal.h"

namespace platform {

ControllingTerminal::ControllingTerminal() = default;
ControllingTerminal::~ControllingTerminal() = default;
void ControllingTerminal::Say(const std::string&) {}
bool ControllingTerminal::ReadLine(std::string* line) {
  line->clear();
  return false;
}

}  // namespace platform
