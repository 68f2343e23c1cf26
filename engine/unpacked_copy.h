// The tar inside a compressed tarball, decoded once, whole: in memory while
// it is small, past that in a scratch file of the cache folder (no name,
// only this process can open it, gone with the copy), written behind the
// decode. The decode that makes it writes it through its ItemTarget, then
// seals it; once sealed it does not change, and any number of streams read
// it at once, each at a position of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/com.h"
#include "engine/item_target.h"
#include "engine/write_behind.h"
#include "platform/scratch_file.h"

namespace engine {

class UnpackedCopy final : public ItemTarget {
 public:
  // Bytes past `inMemory` go to a scratch file in `narrowFolder`; when none
  // can be made there, the copy stays in memory up to `withoutFile` bytes.
  UnpackedCopy(std::string narrowFolder, std::size_t inMemory, std::size_t withoutFile);
  UnpackedCopy(const UnpackedCopy&) = delete;
  UnpackedCopy& operator=(const UnpackedCopy&) = delete;

  std::uint64_t size() const { return size_; }
  // Ends the decode's writes: waits until the file holds them all. False
  // when the copy is not whole (and failed() then says so).
  bool Seal();
  // Once sealed: reads up to `size` bytes at `offset`; `*got` is what there was.
  bool ReadAt(std::uint64_t offset, void* data, std::uint32_t size, std::uint32_t* got) const;

  // ItemTarget: the decode writes the copy. It refuses more (S_FALSE) once
  // memory or the file could not take a part; the copy is then not whole.
  bool Restart() override;
  HRESULT Append(const void* data, std::uint32_t size) override;
  bool failed() const override { return failed_; }
  bool outOfMemory() const override { return outOfMemory_; }
  // Whether the refusal was the file's: the folder filled up under it.
  bool fileFailed() const { return fileFailed_; }
  bool whole() const override { return !failed_; }

 private:
  // Hands bytes to the writer of the file; false, with the copy failed,
  // when it takes no more.
  bool Write(const void* data, std::size_t size);

  const std::string folder_;
  const std::size_t inMemory_, withoutFile_;
  bool noFile_ = false;  // the folder could not take one
  std::vector<unsigned char> bytes_;  // the copy while it is in memory
  platform::ScratchFile file_;        // the copy once it is not
  std::unique_ptr<WriteBehind> writer_;  // into file_, until sealed
  std::uint64_t size_ = 0;
  bool failed_ = false;
  bool outOfMemory_ = false;
  bool fileFailed_ = false;
};

// The engine's view of a copy: a read-only, seekable stream of its own
// position over the shared bytes.
class UnpackedCopyStream final : public IInStream, public IStreamGetSize {
  TAVU_REFCOUNTED
 public:
  explicit UnpackedCopyStream(std::shared_ptr<const UnpackedCopy> copy) noexcept : copy_(std::move(copy)) {}

  HRESULT TAVU_STDCALL QueryInterface(const GUID& iid, void** object) noexcept override;
  HRESULT TAVU_STDCALL Read(void* data, UInt32 size, UInt32* processed) noexcept override;
  HRESULT TAVU_STDCALL Seek(Int64 offset, UInt32 origin, UInt64* newPosition) noexcept override;
  HRESULT TAVU_STDCALL GetSize(UInt64* size) noexcept override;

 private:
  ~UnpackedCopyStream() = default;
  const std::shared_ptr<const UnpackedCopy> copy_;
  UInt64 position_ = 0;
};

}  // namespace engine
