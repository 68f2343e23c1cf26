// A message box with text, caption, buttons and an icon (a warning unless
// the kind says otherwise), shown without an owner window and task-modal.
// On Linux it is a question on the controlling terminal. When no user can be asked (no terminal; on Windows a
// box that cannot be shown) the answer is NoAnswer, and the caller then takes
// the course that changes nothing on disk.
#pragma once

#include <string>

namespace platform {

// Ok and YesNo carry the warning icon; ErrorOk is an OK box with the error
// icon, PlainYesNo a Yes/No question without an icon.
enum class MessageButtons { Ok, YesNo, ErrorOk, PlainYesNo };
enum class MessageAnswer { NoAnswer, Ok, Yes, No };

MessageAnswer ShowWarningBox(const std::string& text, const std::string& caption, MessageButtons buttons);

}  // namespace platform
