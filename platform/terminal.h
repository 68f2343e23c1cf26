// The controlling terminal as a conversation in lines, for the forms that
// take the place of the Windows dialogs on Linux. Standard input and output
// are left alone: they may belong to the host. Windows has no such
// terminal; there it never opens.
#pragma once

#include <string>

namespace platform {

class ControllingTerminal {
 public:
  ControllingTerminal();  // opens /dev/tty when the process has one
  ~ControllingTerminal();
  ControllingTerminal(const ControllingTerminal&) = delete;
  ControllingTerminal& operator=(const ControllingTerminal&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  void Say(const std::string& text);
  // One line, without its end, read a byte at a time so that a line typed
  // ahead stays for the next reader (a message's question reads the same
  // terminal). False at the end of input before any character.
  bool ReadLine(std::string* line);

 private:
  int fd_ = -1;
};

}  // namespace platform
