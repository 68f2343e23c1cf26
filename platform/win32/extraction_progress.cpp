// The extractor's progress as the modeless dialog 103 of the module's
// resources. The dialog belongs to the extractor thread that made it and is
// pumped only there, inside Update; the dialog's user value records a press
// of Cancel until the next Update reports it. The engine calls back from
// threads of its own too (a block with a filter before its coder is decoded
// by several threads): such a thread only posts the state to the dialog,
// since anything sent to the window would wait for the extractor thread,
// which waits for the engine.
#include "platform/extraction_progress.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>

#include "platform/win32/this_module.h"
#include "resources/resource_ids.h"

namespace platform {

namespace {

// Cancel, and Escape, which the dialog manager turns into the same command,
// come as IDCANCEL with notification code 0. The dialog is never closed
// here: the extractor takes it away when its run ends.
constexpr UINT kShowProgress = WM_APP + 1;  // wParam the item, lParam the count

void ShowProgress(int number, int denominator, HWND dialog);

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kShowProgress) {
    ShowProgress(static_cast<int>(wParam), static_cast<int>(lParam), dialog);
    return TRUE;
  }
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrA(dialog, GWLP_USERDATA, 0);
  } else if (message == WM_COMMAND && HIWORD(wParam) == 0 && LOWORD(wParam) == IDCANCEL) {
    ::SetWindowLongPtrA(dialog, GWLP_USERDATA, 1);
  }
  return FALSE;
}

// Every message waiting for this thread, the dialog's keys through the
// dialog manager. A quit message is the host's: it goes back, and the
// pumping stops so as not to take it again at once.
void PumpMessages(HWND dialog) {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (::IsDialogMessageA(dialog, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

// Shows item `number` of `denominator` (on the dialog's own thread).
void ShowProgress(int number, int denominator, HWND dialog) {
  const HWND bar = ::GetDlgItem(dialog, IDC_PROGRESS_BAR);
  ::SendMessageA(bar, PBM_SETRANGE32, 0, denominator);
  ::SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(number), 0);
  char text[1024];
  std::snprintf(text, sizeof text, "%d / %d", number, denominator);
  ::SetDlgItemTextA(dialog, IDC_PROGRESS_TEXT, text);
  // At once: between updates the thread is decoding and paints nothing.
  ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// Shows item `number` of `denominator`; nonzero when Cancel was pressed.
int ProgressDialogUpdate(int number, int denominator, HWND dialog) {
  ShowProgress(number, denominator, dialog);
  PumpMessages(dialog);
  return ::GetWindowLongPtrA(dialog, GWLP_USERDATA) != 0 ? 1 : 0;
}

}  // namespace

// Items of a few kilobytes start hundreds of times a second, and a redraw
// costs more than decoding such an item (under Wine several milliseconds).
// So the dialog shows a new state at most this often, and always the first
// and the last; Cancel is seen at every item all the same.
constexpr ULONGLONG kRedrawInterval = 100;  // ms

struct ExtractionProgress::Impl {
  HWND dialog = nullptr;  // none without a display
  DWORD owner = ::GetCurrentThreadId();
  ULONGLONG lastShown = 0;
  bool shown = false;
};

// The progress bar's class is registered when the module starts up.
ExtractionProgress::ExtractionProgress() : impl_(new Impl) {
  impl_->dialog = ::CreateDialogParamA(win32::ThisModule(), MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, &ProgressDialogProc, 0);
}

ExtractionProgress::~ExtractionProgress() {
  if (impl_->dialog != nullptr) ::DestroyWindow(impl_->dialog);
}

bool ExtractionProgress::Update(int number, int denominator) {
  if (impl_->dialog == nullptr) return false;
  const ULONGLONG now = ::GetTickCount64();
  const bool own = ::GetCurrentThreadId() == impl_->owner;
  if (!impl_->shown || number == 0 || number + 1 >= denominator || now - impl_->lastShown >= kRedrawInterval) {
    impl_->shown = true;
    impl_->lastShown = now;
    if (own) return ProgressDialogUpdate(number, denominator, impl_->dialog) != 0;
    ::PostMessageA(impl_->dialog, kShowProgress, static_cast<WPARAM>(number), static_cast<LPARAM>(denominator));
  }
  if (own) PumpMessages(impl_->dialog);
  return ::GetWindowLongPtrA(impl_->dialog, GWLP_USERDATA) != 0;
}

}  // namespace platform
