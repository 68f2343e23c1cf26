// Listing from memory on Windows: the guarded image of the shared tests made
// with VirtualAlloc, and the password of an image with encrypted headers,
// typed into the dialog.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/absent_user.h"
#include "tests/support/archive_maker.h"
#include "tests/support/image_listing.h"
#include "tests/support/plugin_copy.h"
#include "tests/support/temp_folder.h"

namespace testing_support {

GuardedImage::GuardedImage(const std::string& bytes) : length_(bytes.size()) {
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  readable_ = (bytes.size() + page - 1) / page * page;
  if (readable_ == 0) readable_ = page;
  size_ = readable_ + page;
  base_ = static_cast<char*>(::VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (base_ == nullptr) throw std::runtime_error("VirtualAlloc failed");
  DWORD previous = 0;
  if (!::VirtualProtect(base_ + readable_, page, PAGE_NOACCESS, &previous))
    throw std::runtime_error("VirtualProtect failed");
  std::memcpy(base_ + readable_ - length_, bytes.data(), bytes.size());
}

void GuardedImage::Release() {
  if (base_ != nullptr) ::VirtualFree(base_, 0, MEM_RELEASE);
  base_ = nullptr;
}

}  // namespace testing_support

using namespace testing_support;

namespace {

// Answers every password dialog that comes up with `password` and OK, and
// counts them.
class PasswordTypist {
 public:
  explicit PasswordTypist(std::string password) : password_(std::move(password)), thread_([this] { Run(); }) {}
  ~PasswordTypist() { Stop(); }

  int Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return dialogs_;
  }

 private:
  void Run() {
    while (!done_) {
      const HWND dialog = ::FindWindowA(nullptr, "tavu_s.spi password");
      if (dialog == nullptr || !::IsWindowVisible(dialog)) {
        ::Sleep(20);
        continue;
      }
      ++dialogs_;
      ::SetDlgItemTextA(dialog, 1020, password_.c_str());
      ::SendMessageA(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
      while (!done_ && ::IsWindow(dialog)) ::Sleep(20);
    }
  }

  DialogAnsweredByTest answering_;
  std::string password_;
  std::atomic<int> dialogs_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The image first, which asks once; then the archive by name, which the
// remembered password opens without a question and which must list the same.
TEST(ImagePasswordDialog, AskedOnceAndTheListingMatchesTheOneByName) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the dialog needs a display";
  TempFolder tmp;
  const std::string archive = tmp / "headers.7z";
  MakeArchive(archive, tmp.path(), {{"one.txt", "first secret"}, {"two.txt", "second secret"}},
              {"-pRight", "-mhe=on"});
  PluginCopy plugin(TAVU_ENGINE_DLL);  // nothing remembered from earlier tests
  PasswordTypist typist("Right");
  const GuardedImage image(ReadFile(archive));
  const Listing fromImage = ListImage(*plugin, image.data(), image.length());
  const Listing byName = ListByName(*plugin, archive);
  EXPECT_EQ(typist.Stop(), 1);
  EXPECT_EQ(fromImage.code, 0);
  EXPECT_EQ(fromImage.wide.size(), 3 * sizeof(host::fileInfoW));
  EXPECT_TRUE(fromImage.narrow == byName.narrow);
  EXPECT_TRUE(fromImage.wide == byName.wide);
}

}  // namespace
