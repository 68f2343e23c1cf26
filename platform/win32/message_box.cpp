/*
 * Shows a message box, waits until the user closes it and turns the pressed button into an answer.
 */
#include "platform/message_box.h"

#include <windows.h>

namespace platform {

MessageAnswer ShowWarningBox(const std::string& text, const std::string& caption, MessageButtons buttons) {
  // The box has no owner window; MB_TASKMODAL still disables the calling thread's top-level
  // windows while it is open.
  UINT style = MB_TASKMODAL;
  switch (buttons) {
    case MessageButtons::Ok: style |= MB_ICONWARNING | MB_OK; break;
    case MessageButtons::YesNo: style |= MB_ICONWARNING | MB_YESNO; break;
    case MessageButtons::ErrorOk: style |= MB_ICONERROR | MB_OK; break;
    case MessageButtons::PlainYesNo: style |= MB_YESNO; break;
  }
  switch (::MessageBoxA(nullptr, text.c_str(), caption.c_str(), style)) {
    case IDYES: return MessageAnswer::Yes;
    case IDNO: return MessageAnswer::No;
    case IDOK: return MessageAnswer::Ok;
    default: return MessageAnswer::NoAnswer;  // the box could not be shown
  }
}

}  // namespace platform
