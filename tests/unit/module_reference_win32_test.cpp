#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "platform/module_reference.h"

namespace {

std::atomic<bool> gRanOn{false};

DWORD WINAPI EndWithTheReference(LPVOID) {
  if (!platform::TakeModuleReference()) return 1;
  platform::ReleaseModuleReferenceAndExitThread();
  gRanOn = true;  // never: the thread is gone
  return 2;
}

// The thread's last act gives back its reference and ends the thread in one
// step, with exit code 0; nothing after it runs.
TEST(ModuleReferenceWin32, LastActEndsTheThread) {
  const HANDLE thread = ::CreateThread(nullptr, 0, &EndWithTheReference, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  ::GetExitCodeThread(thread, &code);
  ::CloseHandle(thread);
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(gRanOn);
}

}  // namespace
