// A message box with text, caption, buttons and a warning icon, shown without
// an owner window and task-modal. On Linux it is a question on the
// controlling terminal. When no user can be asked (no terminal; on Windows a
// box that cannot be shown) the answer is NoAnswer, and the caller then takes
// the course that changes nothing on disk.
#pragma once

#include <string>

namespace platform {

enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { NoAnswer, Ok, Yes, No };

MessageAnswer ShowWarningBox(const std::string& text, const std::string& caption, MessageButtons buttons);

}  // namespace platform
