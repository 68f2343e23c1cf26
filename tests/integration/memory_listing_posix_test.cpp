// Listing from memory on Linux: the guarded image of the shared tests made
// with mmap, and the password of an image with encrypted headers, typed on
// a terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/archive_maker.h"
#include "tests/support/image_listing.h"
#include "tests/support/plugin_copy.h"
#include "tests/support/temp_folder.h"

namespace testing_support {

GuardedImage::GuardedImage(const std::string& bytes) : length_(bytes.size()) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  readable_ = (bytes.size() + page - 1) / page * page;
  if (readable_ == 0) readable_ = page;
  size_ = readable_ + page;
  void* at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::runtime_error("mmap failed");
  base_ = static_cast<char*>(at);
  if (::mprotect(base_ + readable_, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
  std::memcpy(base_ + readable_ - length_, bytes.data(), bytes.size());
}

void GuardedImage::Release() {
  if (base_ != nullptr) ::munmap(base_, size_);
  base_ = nullptr;
}

}  // namespace testing_support

using namespace testing_support;

namespace {

// ---- the password of an image with encrypted headers ----

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);

// Reads what the child writes on its terminal until `text` shows up after
// `*consumed`; false when the child ends or stays silent too long first.
bool WaitFor(int master, std::string* transcript, std::size_t* consumed, const std::string& text) {
  const auto deadline = Clock::now() + kPatience;
  while (true) {
    const auto at = transcript->find(text, *consumed);
    if (at != std::string::npos) {
      *consumed = at + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd poll{master, POLLIN, 0};
    if (left <= 0 || ::poll(&poll, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);  // EIO once the child has closed its side
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i)
      if (buffer[i] != '\r') *transcript += buffer[i];
  }
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// In a child on a new terminal: the image first, asking for the password
// once, then the same archive by name with the password remembered. Prints
// a verdict line; never returns.
[[noreturn]] void ListEncryptedImageThenByName(host::Plugin& p, const std::string& archive) {
  const Listing fromImage = [&] {
    const GuardedImage image(ReadFile(archive));
    return ListImage(p, image.data(), image.length());
  }();
  const Listing byName = ListByName(p, archive);
  const bool same = fromImage.code == 0 && fromImage.wide.size() == 3 * sizeof(host::fileInfoW) &&
                    fromImage.narrow == byName.narrow && fromImage.wide == byName.wide;
  std::printf("\nverdict: %s (codes %d %d)\n", same ? "same" : "different", fromImage.code, byName.code);
  std::fflush(stdout);
  ::_exit(same ? 0 : 3);
}

TEST(ImagePasswordQuestion, AskedOnceAndTheListingMatchesTheOneByName) {
  TempFolder tmp;
  const std::string archive = tmp / "headers.7z";
  MakeArchive(archive, tmp.path(), {{"one.txt", "first secret"}, {"two.txt", "second secret"}},
              {"-pRight", "-mhe=on"});
  PluginCopy plugin;  // nothing remembered from earlier tests
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) ListEncryptedImageThenByName(*plugin, archive);

  std::string transcript;
  std::size_t consumed = 0;
  const bool asked = WaitFor(master, &transcript, &consumed, "[o] OK  [a] Skip Archive: ");
  if (asked) {
    EXPECT_EQ(::write(master, "o\n", 2), 2);
    if (WaitFor(master, &transcript, &consumed, "Password: ")) {
      EXPECT_EQ(::write(master, "Right\n", 6), 6);
    }
  }
  WaitFor(master, &transcript, &consumed, "\nverdict: ");
  WaitFor(master, &transcript, &consumed, ")\n");
  int status = 0;
  const auto deadline = Clock::now() + kPatience;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    ::usleep(10000);
  }
  ::close(master);
  EXPECT_TRUE(asked) << transcript;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << transcript;
  EXPECT_EQ(Count(transcript, "Input password:"), 1) << transcript;
}

}  // namespace
