// The extractor's progress as the modeless dialog 103 of the module's
// resources, made and pumped by a thread of its own: under Wine the first
// window of a process costs a fifth of a second (the display driver
// starts), which the extractor thread would otherwise pay before it decodes
// anything, and while it decodes it pumps nothing. The thread shows the
// state last given to Update (from any thread: the engine calls back from
// threads of its own too) and records a press of Cancel for the next
// Update to report. Neither side waits for the other: an update posts,
// and the dialog's thread never waits for the extractor or the engine.
#include "platform/extraction_progress.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdio>

#include "platform/win32/this_module.h"
#include "resources/resource_ids.h"

namespace platform {

// Items of a few kilobytes start hundreds of times a second, and a redraw
// costs more than decoding such an item (under Wine several milliseconds).
// So the dialog shows a new state at most this often, and always the first
// and the last; Cancel is seen at every item all the same.
constexpr ULONGLONG kRedrawInterval = 100;  // ms

namespace {

// What the updates and the dialog's thread share.
struct DialogState {
  HANDLE quit = nullptr;  // set: the dialog goes and its thread ends
  std::atomic<HWND> dialog{nullptr};  // none before it is made, or without a display
  std::atomic<int> number{0}, denominator{0};
  std::atomic<bool> cancelled{false};
  std::atomic<ULONGLONG> lastShown{0};
  std::atomic<bool> shown{false};
};

// Cancel, and Escape, which the dialog manager turns into the same command,
// come as IDCANCEL with notification code 0. The dialog is never closed
// here: it goes when its progress does.
constexpr UINT kShowProgress = WM_APP + 1;  // the state changed

// Shows item `number` of `denominator` (on the dialog's own thread).
void ShowProgress(int number, int denominator, HWND dialog) {
  const HWND bar = ::GetDlgItem(dialog, IDC_PROGRESS_BAR);
  ::SendMessageA(bar, PBM_SETRANGE32, 0, denominator);
  ::SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(number), 0);
  char text[1024];
  std::snprintf(text, sizeof text, "%d / %d", number, denominator);
  ::SetDlgItemTextA(dialog, IDC_PROGRESS_TEXT, text);
  ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Before the dialog shows: with the state given so far.
    ::SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
    const auto* state = reinterpret_cast<const DialogState*>(lParam);
    ShowProgress(state->number.load(), state->denominator.load(), dialog);
    return TRUE;
  }
  auto* state = reinterpret_cast<DialogState*>(::GetWindowLongPtrA(dialog, GWLP_USERDATA));
  if (state == nullptr) return FALSE;
  if (message == kShowProgress) {
    // The state given last: posts that waited in the queue show no older one.
    ShowProgress(state->number.load(), state->denominator.load(), dialog);
    return TRUE;
  }
  if (message == WM_COMMAND && HIWORD(wParam) == 0 && LOWORD(wParam) == IDCANCEL) state->cancelled.store(true);
  return FALSE;
}

// The dialog's thread: makes it, pumps its messages (its keys through the
// dialog manager) until told to quit, and takes it away.
DWORD WINAPI DialogThread(void* parameter) {
  auto* state = static_cast<DialogState*>(parameter);
  const HWND dialog = ::CreateDialogParamA(win32::ThisModule(), MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                           &ProgressDialogProc, reinterpret_cast<LPARAM>(state));
  state->dialog.store(dialog);
  if (dialog == nullptr) return 0;
  for (;;) {
    const DWORD woken = ::MsgWaitForMultipleObjects(1, &state->quit, FALSE, INFINITE, QS_ALLINPUT);
    if (woken != WAIT_OBJECT_0 + 1) break;
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (::IsDialogMessageA(dialog, &message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
  }
  state->dialog.store(nullptr);
  ::DestroyWindow(dialog);
  return 0;
}

}  // namespace

struct ExtractionProgress::Impl {
  DialogState state;
  HANDLE thread = nullptr;
};

// The progress bar's class is registered when the module starts up.
ExtractionProgress::ExtractionProgress() : impl_(new Impl) {
  DialogState& state = impl_->state;
  state.quit = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (state.quit != nullptr) impl_->thread = ::CreateThread(nullptr, 0, &DialogThread, &state, 0, nullptr);
}

ExtractionProgress::~ExtractionProgress() {
  if (impl_->thread != nullptr) {
    ::SetEvent(impl_->state.quit);
    ::WaitForSingleObject(impl_->thread, INFINITE);
    ::CloseHandle(impl_->thread);
  }
  if (impl_->state.quit != nullptr) ::CloseHandle(impl_->state.quit);
}

bool ExtractionProgress::Update(int number, int denominator) {
  DialogState& state = impl_->state;
  state.number.store(number);
  state.denominator.store(denominator);
  const ULONGLONG now = ::GetTickCount64();
  if (!state.shown.exchange(true) || number == 0 || number + 1 >= denominator ||
      now - state.lastShown.load() >= kRedrawInterval) {
    state.lastShown.store(now);
    // Posted, never waited for: the dialog paints on its own time. Not made
    // yet: it shows the state given here when it is.
    if (const HWND dialog = state.dialog.load()) ::PostMessageA(dialog, kShowProgress, 0, 0);
  }
  return state.cancelled.load();
}

}  // namespace platform
