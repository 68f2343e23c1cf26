// The absent user of the Windows test programs (see absent_user.h): a thread
// that runs for the whole test program and presses "Skip Archive" on every
// password dialog it finds, unless a test answers the dialog itself.
#include "tests/support/absent_user.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

namespace testing_support {

namespace {

constexpr char kPasswordCaption[] = "tavu_s.spi password";
constexpr int kSkipArchiveButton = 1028;

std::atomic<int> testsAnswering{0};

class AbsentUser : public ::testing::Environment {
 public:
  void SetUp() override {
    thread_ = std::thread([this] {
      while (!done_) {
        const HWND dialog = ::FindWindowA(nullptr, kPasswordCaption);
        if (dialog != nullptr && testsAnswering == 0 && ::IsWindowVisible(dialog)) {
          // The dialog may belong to another program, which may be stuck.
          DWORD_PTR ignored = 0;
          ::SendMessageTimeoutA(::GetDlgItem(dialog, kSkipArchiveButton), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000,
                                &ignored);
        }
        ::Sleep(50);
      }
    });
  }
  void TearDown() override {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

::testing::Environment* const absentUser = ::testing::AddGlobalTestEnvironment(new AbsentUser);

}  // namespace

DialogAnsweredByTest::DialogAnsweredByTest() { ++testsAnswering; }
DialogAnsweredByTest::~DialogAnsweredByTest() { --testsAnswering; }

}  // namespace testing_support
