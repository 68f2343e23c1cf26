/*
 * Queues three application messages and a quit on the test's own thread, runs
 * platform::DispatchThreadMessages once, then checks the count kept by the window procedure and
 * what is still waiting in the queue.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/threads.h"

namespace {

int gDelivered = 0;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) ++gDelivered;
  return ::DefWindowProcA(window, message, wParam, lParam);
}

// Every waiting message reaches its window; a quit message is left for the
// host's own loop, with its exit code.
TEST(DispatchThreadMessages, DeliversWaitingMessagesAndLeavesQuit) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = &CountingProc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "tavu_test_counting";
  ::RegisterClassA(&windowClass);
  const HWND window = ::CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr) << "windows need a display under Wine";
  // The counter outlives a run of the test, so a repeat in the same process must start from zero.
  gDelivered = 0;
  for (int i = 0; i < 3; ++i) ::PostMessageA(window, WM_APP, 0, 0);
  ::PostQuitMessage(7);

  platform::DispatchThreadMessages();
  EXPECT_EQ(gDelivered, 3);
  MSG message;
  // PeekMessageA returns at once on an empty queue, so a swallowed quit fails the test here, where
  // GetMessageA would block.
  ASSERT_TRUE(::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 7u);
  ::DestroyWindow(window);
}

}  // namespace
