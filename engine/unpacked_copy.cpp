/*
 * Collects the decode's output through Append, which starts in bytes_ and moves to file_ once the
 * next part would pass the memory limit. From then on Write passes each part to writer_, whose
 * thread fills the file, so Seal has to come before ReadAt. Failure flags stay set until Restart,
 * and Append refuses everything while failed_ is set. UnpackedCopyStream adds only a position of
 * its own over the shared copy.
 */
#include "engine/unpacked_copy.h"

#include <cstring>
#include <new>

#include "engine/stream_position.h"

namespace engine {

UnpackedCopy::UnpackedCopy(std::string narrowFolder, std::size_t inMemory, std::size_t withoutFile)
    : folder_(std::move(narrowFolder)), inMemory_(inMemory), withoutFile_(withoutFile) {}

bool UnpackedCopy::ReadAt(std::uint64_t offset, void* data, std::uint32_t size, std::uint32_t* got) const {
  *got = 0;
  // Reading at or past the end succeeds with zero bytes, which is how a stream reports its end.
  if (offset >= size_) return true;
  const std::uint64_t left = size_ - offset;
  // With 100 bytes held, a request for 64 at offset 90 gives n = 10; the cast is reached only when
  // the rest fits in 32 bits.
  const std::uint32_t n = size < left ? size : static_cast<std::uint32_t>(left);
  if (file_.isOpen()) return file_.ReadAt(offset, data, n, got);
  std::memcpy(data, bytes_.data() + offset, n);
  *got = n;
  return true;
}

bool UnpackedCopy::Seal() {
  // A write can fail after Append accepted its bytes, so the last word on the file comes from
  // Finish.
  if (writer_ && !writer_->Finish()) failed_ = fileFailed_ = true;
  writer_.reset();
  return !failed_;
}

bool UnpackedCopy::Restart() {
  // The writer goes first: its destructor still finishes into file_, which must be open until
  // then.
  writer_.reset();
  std::vector<unsigned char>().swap(bytes_);
  file_.Close();
  size_ = 0;
  failed_ = outOfMemory_ = fileFailed_ = noFile_ = false;
  return true;
}

HRESULT UnpackedCopy::Append(const void* data, std::uint32_t size) {
  if (failed_) return S_FALSE;
  // Reaching the limit exactly stays in memory: with a limit of 1000 and 900 held, 100 more stay,
  // while 101 move everything to the file.
  if (!file_.isOpen() && !noFile_ && bytes_.size() + size > inMemory_) {
    // Past what is kept in memory: what there is goes to the file, and
    // everything after it.
    if (!folder_.empty() && file_.Create(folder_)) {
      try {
        writer_ = std::make_unique<WriteBehind>(file_);
      } catch (const std::exception&) {  // no memory, or no thread to write on
        failed_ = outOfMemory_ = true;
        return S_FALSE;
      }
      // The earlier bytes must enter the file before the new part, so that file offsets match tar
      // offsets.
      if (!Write(bytes_.data(), bytes_.size())) return S_FALSE;
      std::vector<unsigned char>().swap(bytes_);
    } else {
      // Remembered so that later parts don't try to create a file again.
      noFile_ = true;
    }
  }
  if (noFile_ && bytes_.size() + size > withoutFile_) {
    failed_ = true;
    return S_FALSE;
  }
  if (file_.isOpen()) {
    if (!Write(data, size)) return S_FALSE;
  } else {
    try {
      const auto* from = static_cast<const unsigned char*>(data);
      bytes_.insert(bytes_.end(), from, from + size);
    } catch (const std::bad_alloc&) {
      failed_ = outOfMemory_ = true;
      return S_FALSE;
    }
  }
  // Counted only once the part is accepted, so a refused part leaves size_ as it was.
  size_ += size;
  return S_OK;
}

bool UnpackedCopy::Write(const void* data, std::size_t size) {
  bool taken = false;
  try {
    taken = writer_->Append(data, size);
    fileFailed_ = !taken;
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  }
  if (!taken) failed_ = true;
  return taken;
}

HRESULT TAVU_STDCALL UnpackedCopyStream::QueryInterface(const GUID& iid, void** object) noexcept {
  if (iid == IID_IUnknown || iid == IID_IInStream || iid == IID_ISequentialInStream)
    return Offer(static_cast<IInStream*>(this), object);
  if (iid == IID_IStreamGetSize) return Offer(static_cast<IStreamGetSize*>(this), object);
  return Offer(nullptr, object);
}

HRESULT TAVU_STDCALL UnpackedCopyStream::Read(void* data, UInt32 size, UInt32* processed) noexcept {
  UInt32 got = 0;
  const bool read = copy_->ReadAt(position_, data, size, &got);
  // Moves by what was actually read, so a short read leaves the position right for the next one.
  position_ += got;
  if (processed != nullptr) *processed = got;
  return read ? S_OK : E_FAIL;
}

HRESULT TAVU_STDCALL UnpackedCopyStream::Seek(Int64 offset, UInt32 origin, UInt64* newPosition) noexcept {
  UInt64 target = 0;
  const HRESULT result = SeekTarget(offset, origin, position_, copy_->size(), &target);
  if (result != S_OK) return result;
  position_ = target;
  if (newPosition != nullptr) *newPosition = target;
  return S_OK;
}

HRESULT TAVU_STDCALL UnpackedCopyStream::GetSize(UInt64* size) noexcept {
  if (size == nullptr) return E_INVALIDARG;
  *size = copy_->size();
  return S_OK;
}

}  // namespace engine
