#include "platform/threads.h"

#include <windows.h>

namespace platform {

std::int64_t CurrentThreadId() { return static_cast<std::int64_t>(::GetCurrentThreadId()); }

// Each message gives up the rest of the time slice afterwards, so that a
// flood of messages cannot starve the threads the caller is waiting for.
// A quit message belongs to the host's own loop: it goes back into the queue,
// and the pumping stops so that it is not taken again at once.
void DispatchThreadMessages() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
    ::Sleep(0);
  }
}

}  // namespace platform
