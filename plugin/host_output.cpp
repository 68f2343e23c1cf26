#include "plugin/host_output.h"

#include <cstring>
#include <limits>
#include <utility>

#include "platform/files.h"
#include "platform/memory.h"

namespace plugin {

namespace {
constexpr std::size_t kFirstGrowth = 64 * 1024;
}

HostOutput HostOutput::ToMemory(void** handle) {
  HostOutput output;
  output.handle_ = handle;
  return output;
}

HostOutput HostOutput::ToFile(const std::string& narrowPath) {
  HostOutput output;
  output.narrowPath_ = narrowPath;
  return output;
}

HostOutput HostOutput::ToFile(const std::u16string& path) {
  HostOutput output;
  output.widePath_ = true;
  output.path_ = path;
  return output;
}

HostOutput::HostOutput(HostOutput&& other) noexcept
    : handle_(other.handle_),
      widePath_(other.widePath_),
      narrowPath_(std::move(other.narrowPath_)),
      path_(std::move(other.path_)),
      file_(std::exchange(other.file_, nullptr)),
      open_(std::exchange(other.open_, false)),
      expectedSize_(other.expectedSize_),
      failed_(other.failed_),
      outOfMemory_(other.outOfMemory_),
      capacity_(other.capacity_),
      length_(other.length_) {}

HostOutput::~HostOutput() {
  if (open_) Discard();
}

// The item is written under a name of its own beside the output file and
// takes the output's name only once it is whole: a failed extraction then
// leaves a file that was already there as it was, and nobody sees half an
// item under the item's name.
namespace {
constexpr char kPartialSuffix[] = ".tavu_s-partial";
constexpr char16_t kPartialSuffixWide[] = u".tavu_s-partial";
}  // namespace

std::FILE* HostOutput::CreateFile() const {
  return widePath_ ? platform::CreateOutputFile(path_ + kPartialSuffixWide)
                   : platform::CreateOutputFile(narrowPath_ + kPartialSuffix);
}

void HostOutput::RemoveFile() const {
  if (widePath_) {
    platform::RemoveFile(path_ + kPartialSuffixWide);
  } else {
    platform::RemoveFile(narrowPath_ + kPartialSuffix);
  }
}

bool HostOutput::PublishFile() const {
  return widePath_ ? platform::ReplaceFileWith(path_ + kPartialSuffixWide, path_)
                   : platform::ReplaceFileWith(narrowPath_ + kPartialSuffix, narrowPath_);
}

HostOutput::OpenResult HostOutput::Open(std::uint64_t expectedSize) {
  length_ = 0;
  failed_ = false;
  outOfMemory_ = false;
  expectedSize_ = expectedSize;
  if (toMemory()) {
    *handle_ = nullptr;
    const std::uint64_t upFront = expectedSize < kUpFrontLimit ? expectedSize : kUpFrontLimit;
    *handle_ = platform::LocalAllocate(static_cast<std::size_t>(upFront), false);
    if (*handle_ == nullptr) return OpenResult::NoMemory;
    capacity_ = static_cast<std::size_t>(upFront);
  } else {
    file_ = CreateFile();
    if (file_ == nullptr) return OpenResult::CannotCreate;
  }
  open_ = true;
  return OpenResult::Ok;
}

bool HostOutput::Restart() {
  const bool touched = length_ != 0 || failed_;
  length_ = 0;
  failed_ = false;
  outOfMemory_ = false;
  if (toMemory() || !touched) return true;
  if (file_ != nullptr) std::fclose(file_);
  file_ = CreateFile();
  return file_ != nullptr;
}

HRESULT HostOutput::Append(const void* data, std::uint32_t size) {
  if (!open_) return engine::E_FAIL;
  if (toMemory()) return AppendToMemory(data, size);
  if (file_ == nullptr) {
    failed_ = true;
    return engine::E_FAIL;
  }
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) {
    failed_ = true;
    return engine::E_FAIL;
  }
  length_ += size;
  return engine::S_OK;
}

// A block grows geometrically, so that an item that arrives in many small
// pieces costs linear time, and never past a stated size, which no byte may
// pass; Finish cuts it to the bytes written.
HRESULT HostOutput::AppendToMemory(const void* data, std::uint32_t size) {
  const std::uint64_t end = length_ + size;
  if (end > capacity_) {
    if ((expectedSize_ != 0 && end > expectedSize_) || end > std::numeric_limits<std::size_t>::max()) {
      failed_ = true;
      return engine::S_FALSE;
    }
    const auto needed = static_cast<std::size_t>(end);
    std::size_t wanted = capacity_ < kFirstGrowth ? kFirstGrowth : capacity_;
    while (wanted < needed && wanted <= std::numeric_limits<std::size_t>::max() / 2) wanted *= 2;
    if (wanted < needed) wanted = needed;
    if (expectedSize_ != 0 && wanted > expectedSize_) wanted = static_cast<std::size_t>(expectedSize_);
    // Resized in place where the allocator can, so that the old and the new
    // block are not both held while the item is at its biggest.
    void* block = platform::LocalResize(*handle_, wanted);
    if (block == nullptr && wanted != needed) {
      wanted = needed;
      block = platform::LocalResize(*handle_, wanted);
    }
    if (block == nullptr) {
      failed_ = true;
      outOfMemory_ = true;
      return engine::S_FALSE;
    }
    *handle_ = block;
    capacity_ = wanted;
  }
  if (size != 0) std::memcpy(static_cast<unsigned char*>(*handle_) + length_, data, size);
  length_ = end;
  return engine::S_OK;
}

bool HostOutput::Finish() {
  if (!open_) return false;
  if (!whole()) {
    Discard();
    return false;
  }
  if (toMemory()) {
    if (capacity_ != length_) {
      const auto exact = static_cast<std::size_t>(length_);
      void* block = platform::LocalResize(*handle_, exact);
      if (block == nullptr) {
        Discard();
        return false;
      }
      *handle_ = block;
      capacity_ = exact;
    }
    open_ = false;
    return true;
  }
  std::FILE* file = std::exchange(file_, nullptr);
  if (file == nullptr || std::fclose(file) != 0 || !PublishFile()) {
    Discard();
    return false;
  }
  open_ = false;
  return true;
}

void HostOutput::Discard() {
  if (!open_) return;
  open_ = false;
  if (toMemory()) {
    platform::LocalRelease(*handle_);
    *handle_ = nullptr;
  } else {
    if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
    RemoveFile();
  }
}

}  // namespace plugin
