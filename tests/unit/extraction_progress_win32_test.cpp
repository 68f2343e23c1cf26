// Dialog 103 as the user meets it (Wine with a virtual display). The
// progress is updated from a thread of its own, as from the extractor's
// thread, and the dialog has a thread of its own; the test's thread plays
// the user.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/extraction_progress.h"

namespace {

constexpr char kCaption[] = "tavu_s.spi";
constexpr int kBar = 1008, kText = 1009;

HWND FindDialog(int waitMs) {
  for (int waited = 0; waited < waitMs; waited += 20) {
    const HWND dialog = ::FindWindowA(nullptr, kCaption);
    if (dialog != nullptr && ::IsWindowVisible(dialog)) return dialog;
    ::Sleep(20);
  }
  return nullptr;
}

// Sent with a time limit: a dialog that stopped answering fails the test.
LRESULT Ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, 5000, &answer)) return -1;
  return static_cast<LRESULT>(answer);
}

std::string TextOf(HWND window) {
  char text[64] = {};
  if (Ask(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text)) < 0) return "?";
  return text;
}

TEST(ExtractionProgressWin32, ShowsTheItemAndReportsCancel) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the dialog needs a display (scripts/test.sh starts Xvfb)";
  // The module registers the bar's class when it starts; this program links
  // the code without that start.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  ASSERT_TRUE(::InitCommonControlsEx(&controls));

  std::atomic<bool> clicked{false}, done{false};
  std::atomic<int> firstAnswer{-1}, falseAfterClick{0};
  std::atomic<bool> cancelSeen{false};
  std::thread extractor([&] {
    platform::ExtractionProgress progress;
    firstAnswer = progress.Update(3, 10) ? 1 : 0;
    for (int i = 0; i < 1000 && !done; ++i) {
      const bool afterClick = clicked;
      if (progress.Update(3, 10)) {
        cancelSeen = true;
        break;
      }
      if (afterClick) ++falseAfterClick;
      ::Sleep(10);
    }
  });

  const HWND dialog = FindDialog(10000);
  EXPECT_NE(dialog, nullptr) << "dialog 103 did not appear";
  // Visible from its creation on: the first update may still be running.
  for (int waited = 0; waited < 10000 && firstAnswer == -1; waited += 10) ::Sleep(10);
  if (dialog != nullptr) {
    // Shown soon after the update: the dialog paints on a thread of its own.
    std::string text;
    for (int waited = 0; waited < 10000 && (text = TextOf(::GetDlgItem(dialog, kText))) != "3 / 10"; waited += 20)
      ::Sleep(20);
    EXPECT_EQ(text, "3 / 10");
    EXPECT_EQ(Ask(::GetDlgItem(dialog, kBar), PBM_GETPOS), 3);
    EXPECT_EQ(Ask(::GetDlgItem(dialog, kBar), PBM_GETRANGE, FALSE), 10);
    EXPECT_EQ(::GetSystemMenu(dialog, FALSE), nullptr) << "no system menu, so no way around Cancel";
    EXPECT_EQ(firstAnswer, 0) << "cancelled before Cancel was pressed";
    const bool pressed = Ask(::GetDlgItem(dialog, IDCANCEL), BM_CLICK) >= 0;
    EXPECT_TRUE(pressed);
    clicked = pressed;
  }
  done = !clicked;
  extractor.join();
  EXPECT_TRUE(cancelSeen);
  EXPECT_EQ(falseAfterClick, 0) << "an update after the click did not report it";
  EXPECT_FALSE(::IsWindow(dialog)) << "the dialog outlived its progress";
}

}  // namespace
