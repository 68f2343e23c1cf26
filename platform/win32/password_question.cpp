// The password question as the modal dialog 105 of the module's resources.
#include "platform/password_question.h"

#include <windows.h>

#include "platform/win32/this_module.h"
#include "resources/resource_ids.h"

namespace platform {

namespace {

constexpr int kMaxPasswordLength = 4096;

struct DialogState {
  const PasswordQuestion* question;
  PasswordAnswer answer;
};

void PlaceInZOrder(HWND dialog, bool topMost) {
  ::SetWindowPos(dialog, topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

UINT CheckFlag(bool on) { return on ? MF_CHECKED : MF_UNCHECKED; }

void OnInitDialog(HWND dialog, DialogState* state) {
  ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
  // While an archive is being opened there is no single item to skip.
  if (state->question->atOpen) ::EnableWindow(::GetDlgItem(dialog, IDC_PASSWORD_SKIP), FALSE);
  if (state->question->retry) ::SetDlgItemTextA(dialog, IDC_PASSWORD_LABEL, kPasswordRetryLabel);
  // The menu ends "TopMost", a separator, then Close.
  const HMENU menu = ::GetSystemMenu(dialog, FALSE);
  if (menu != nullptr) {
    ::InsertMenuW(menu, SC_CLOSE, MF_BYCOMMAND | MF_STRING | CheckFlag(state->answer.topMost), IDM_PASSWORD_TOPMOST,
                  L"TopMost");
    ::InsertMenuW(menu, SC_CLOSE, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
  }
  PlaceInZOrder(dialog, state->answer.topMost);
}

// UTF-16 straight from the edit control: going through 8-bit text would
// lose every character outside the code page.
std::u16string EditText(HWND dialog) {
  wchar_t buffer[kMaxPasswordLength + 1] = {};
  const UINT length = ::GetDlgItemTextW(dialog, IDC_PASSWORD_EDIT, buffer, kMaxPasswordLength + 1);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

// Only the three buttons close the dialog; Escape and the close box send
// IDCANCEL, which is ignored like every other command.
bool OnCommand(HWND dialog, DialogState* state, WORD command) {
  switch (command) {
    case IDOK:
      state->answer.password = EditText(dialog);
      state->answer.choice = PasswordAnswer::Choice::Ok;
      break;
    case IDC_PASSWORD_SKIP_ARCHIVE:
      state->answer.choice = PasswordAnswer::Choice::SkipArchive;
      break;
    case IDC_PASSWORD_SKIP:
      if (state->question->atOpen) return true;
      state->answer.choice = PasswordAnswer::Choice::SkipItem;
      break;
    default:
      return true;
  }
  ::EndDialog(dialog, command);
  return true;
}

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Nothing may leave through the dialog manager; a failure leaves the
  // dialog as it is, and the answer as it stands.
  try {
    if (message == WM_INITDIALOG) {
      OnInitDialog(dialog, reinterpret_cast<DialogState*>(lParam));
      return TRUE;
    }
    auto* state = reinterpret_cast<DialogState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    if (state == nullptr) return FALSE;
    switch (message) {
      case WM_COMMAND:
        return OnCommand(dialog, state, LOWORD(wParam)) ? TRUE : FALSE;
      case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) != IDM_PASSWORD_TOPMOST) return FALSE;
        state->answer.topMost = !state->answer.topMost;
        PlaceInZOrder(dialog, state->answer.topMost);
        return TRUE;
      case WM_INITMENUPOPUP:
        if (HIWORD(lParam) != 0) {
          ::CheckMenuItem(::GetSystemMenu(dialog, FALSE), IDM_PASSWORD_TOPMOST,
                          MF_BYCOMMAND | CheckFlag(state->answer.topMost));
        }
        return FALSE;
      default:
        return FALSE;
    }
  } catch (...) {
    return FALSE;
  }
}

}  // namespace

// Modal, without an owner: the question may come from a background thread
// that has no window of the host at hand. When the dialog cannot be shown
// (no template in this module, no desktop), the answer is "Skip Archive",
// so that nothing waits for an answer that cannot come.
PasswordAnswer AskPassword(const PasswordQuestion& question) {
  DialogState state{&question, {}};
  state.answer.choice = PasswordAnswer::Choice::SkipArchive;
  state.answer.topMost = question.topMost;
  const INT_PTR result = ::DialogBoxParamW(win32::ThisModule(), MAKEINTRESOURCEW(IDD_PASSWORD), nullptr,
                                           &PasswordDialogProc, reinterpret_cast<LPARAM>(&state));
  if (result <= 0) state.answer.choice = PasswordAnswer::Choice::SkipArchive;
  return state.answer;
}

}  // namespace platform
