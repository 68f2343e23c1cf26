#include "platform/message_box.h"

#include <windows.h>

namespace platform {

MessageAnswer ShowWarningBox(const std::string& text, const std::string& caption, MessageButtons buttons) {
  const UINT style = MB_TASKMODAL | MB_ICONWARNING | (buttons == MessageButtons::YesNo ? MB_YESNO : MB_OK);
  switch (::MessageBoxA(nullptr, text.c_str(), caption.c_str(), style)) {
    case IDYES: return MessageAnswer::Yes;
    case IDNO: return MessageAnswer::No;
    case IDOK: return MessageAnswer::Ok;
    default: return MessageAnswer::NoAnswer;  // the box could not be shown
  }
}

}  // namespace platform
