// The password dialog as a user meets it under a real window manager (Wine
// with a virtual display): a second thread of the test finds the dialog by
// its caption, reads what it shows, types into the edit control and presses
// the buttons, while the test's main thread is inside an export. Each test
// loads its own copy of the module, so that no password is remembered from
// an earlier test.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "tests/support/absent_user.h"
#include "tests/support/archive_maker.h"
#include "tests/support/plugin_copy.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;

namespace {

constexpr char kCaption[] = "tavu_s.spi password";
constexpr int kLabel = 1030, kEdit = 1020, kOk = IDOK, kSkip = 1029, kSkipArchive = 1028;
constexpr UINT kTopMostCommand = 40000;

// What one dialog showed when it came up.
struct Seen {
  std::string label;
  bool skipEnabled = false;
  std::vector<std::string> itemsBeforeClose;  // the two items of the system menu before Close
  bool stayedOpenOnEscape = false;
  bool topMostToggles = false;  // one toggle changes the z-order and the check mark, a second restores both
};

// One answer: the text typed, then the button pressed.
struct Answer {
  std::string password;
  int button;
};

std::string MenuItemText(HMENU menu, int position) {
  MENUITEMINFOA item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_FTYPE | MIIM_STRING;
  char text[64] = {};
  item.dwTypeData = text;
  item.cch = sizeof text;
  if (!::GetMenuItemInfoA(menu, static_cast<UINT>(position), TRUE, &item)) return "?";
  return (item.fType & MFT_SEPARATOR) != 0 ? "-" : text;
}

bool TopMostNow(HWND dialog) {
  return (::GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

bool CheckMarkShown(HWND dialog) {
  const HMENU menu = ::GetSystemMenu(dialog, FALSE);
  // The dialog sets the mark when the system menu opens.
  ::SendMessageA(dialog, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, TRUE));
  return (::GetMenuState(menu, kTopMostCommand, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

bool ToggleTwice(HWND dialog) {
  const bool before = TopMostNow(dialog), markBefore = CheckMarkShown(dialog);
  ::SendMessageA(dialog, WM_SYSCOMMAND, kTopMostCommand, 0);
  const bool once = TopMostNow(dialog) != before && CheckMarkShown(dialog) != markBefore;
  ::SendMessageA(dialog, WM_SYSCOMMAND, kTopMostCommand, 0);
  return once && TopMostNow(dialog) == before && CheckMarkShown(dialog) == markBefore && before == markBefore;
}

Seen Look(HWND dialog) {
  Seen seen;
  char label[256] = {};
  ::GetDlgItemTextA(dialog, kLabel, label, sizeof label);
  seen.label = label;
  seen.skipEnabled = ::IsWindowEnabled(::GetDlgItem(dialog, kSkip)) != 0;
  const HMENU menu = ::GetSystemMenu(dialog, FALSE);
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    if (::GetMenuItemID(menu, i) != SC_CLOSE) continue;
    for (int before = i >= 2 ? i - 2 : 0; before < i; ++before) {
      seen.itemsBeforeClose.push_back(MenuItemText(menu, before));
    }
  }
  seen.topMostToggles = ToggleTwice(dialog);
  // Escape arrives as IDCANCEL, and so does the close box.
  ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  ::Sleep(100);
  seen.stayedOpenOnEscape = ::IsWindow(dialog) && ::IsWindowVisible(dialog);
  return seen;
}

// Plays the user on its own thread: answers each dialog that comes up with
// the next answer, and with "Skip Archive" once the answers are used up, so
// that a fault cannot leave the test waiting for a dialog nobody closes.
class DialogUser {
 public:
  explicit DialogUser(std::vector<Answer> answers) : answers_(std::move(answers)), thread_([this] { Run(); }) {}
  ~DialogUser() { Stop(); }

  // Ends the thread and returns what each dialog showed.
  const std::vector<Seen>& Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  HWND NextDialog() {
    while (!done_) {
      const HWND dialog = ::FindWindowA(nullptr, kCaption);
      // Visible only once the dialog has set itself up.
      if (dialog != nullptr && ::IsWindowVisible(dialog)) return dialog;
      ::Sleep(20);
    }
    return nullptr;
  }

  void Run() {
    for (std::size_t i = 0;; ++i) {
      const HWND dialog = NextDialog();
      if (dialog == nullptr) return;
      seen_.push_back(Look(dialog));
      const Answer answer = i < answers_.size() ? answers_[i] : Answer{"", kSkipArchive};
      ::SetDlgItemTextA(dialog, kEdit, answer.password.c_str());
      ::SendMessageA(::GetDlgItem(dialog, answer.button), BM_CLICK, 0, 0);
      while (!done_ && ::IsWindow(dialog)) ::Sleep(20);
    }
  }

  DialogAnsweredByTest answering_;
  std::vector<Answer> answers_;
  std::vector<Seen> seen_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

constexpr char kRetryLabel[] = "Extract error, maybe caused by wrong password,\nretype password:";

class PasswordDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the dialog needs a display (scripts/test.sh starts Xvfb)";
    MakeArchive(headers_, tmp_.path(), {{"one.txt", "first secret"}, {"two.txt", "second secret"}},
                {"-pRight", "-mhe=on"});
    MakeArchive(data_, tmp_.path(), {{"one.txt", "first secret"}}, {"-pRight"});
  }

  // GetArchiveInfo on `archive` through a fresh module; the names listed.
  std::vector<std::string> List(PluginCopy& plugin, const std::string& archive, int* code) {
    host::HLOCAL listing = nullptr;
    *code = plugin->getArchiveInfo(Narrow(archive).c_str(), 0, 0, &listing);
    std::vector<std::string> names;
    for (auto* r = static_cast<const host::fileInfo*>(listing); r != nullptr && r->method[0] != 0; ++r) {
      names.push_back(r->filename);
    }
    platform::LocalRelease(listing);
    return names;
  }

  TempFolder tmp_;
  const std::string headers_ = tmp_ / "headers.7z";
  const std::string data_ = tmp_ / "data.7z";
  PluginCopy plugin_{TAVU_ENGINE_DLL};
};

TEST_F(PasswordDialog, EncryptedHeadersAskAtOpenAndTheRightPasswordLists) {
  DialogUser user({{"Right", kOk}});
  int code = -1;
  const auto names = List(plugin_, headers_, &code);
  const auto& seen = user.Stop();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.txt"}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].label, "Input password:");
  EXPECT_FALSE(seen[0].skipEnabled) << "there is no item to skip while an archive opens";
  EXPECT_EQ(seen[0].itemsBeforeClose, (std::vector<std::string>{"TopMost", "-"}));
  EXPECT_TRUE(seen[0].topMostToggles);
  EXPECT_TRUE(seen[0].stayedOpenOnEscape);
}

TEST_F(PasswordDialog, WrongPasswordAsksAgainWithTheRetryWording) {
  DialogUser user({{"Wrong", kOk}, {"Right", kOk}});
  int code = -1;
  const auto names = List(plugin_, headers_, &code);
  const auto& seen = user.Stop();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(names.size(), 2u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].label, "Input password:");
  EXPECT_EQ(seen[1].label, kRetryLabel);
}

TEST_F(PasswordDialog, SkipArchiveFailsCleanlyAndAsksNoMoreForThatArchive) {
  DialogUser user({{"", kSkipArchive}});
  int code = -1;
  const auto start = std::chrono::steady_clock::now();
  List(plugin_, headers_, &code);
  EXPECT_EQ(code, 6);
  List(plugin_, headers_, &code);  // the same archive again: no question
  EXPECT_EQ(code, 6);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(user.Stop().size(), 1u);
}

TEST_F(PasswordDialog, EncryptedItemAsksAtExtractionWithSkipOffered) {
  int code = -1;
  ASSERT_EQ(List(plugin_, data_, &code).size(), 1u);  // plain headers: no question yet
  ASSERT_EQ(code, 0);
  DialogUser user({{"Right", kOk}});
  host::HLOCAL item = nullptr;
  EXPECT_EQ(plugin_->getFile(Narrow(data_).c_str(), 0, &item, 0x100, nullptr, 0), 0);
  const auto& seen = user.Stop();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(item), 12), "first secret");
  platform::LocalRelease(item);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].skipEnabled);
}

}  // namespace
