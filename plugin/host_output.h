// The host's side of one item: a fixed local-memory block that becomes the
// host's through its handle variable, or an output file. It owns that output until the extraction is finished (the
// block passes to the host, the file is closed and takes its name, replacing
// a file of that name) or discarded (the block is freed and the variable set
// to null, the partial file deleted and a file already there left alone); an
// output that is neither when it goes is discarded, so no failure leaves
// partial output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/item_target.h"

namespace plugin {

class HostOutput final : public engine::ItemTarget {
 public:
  enum class OpenResult { Ok, NoMemory, CannotCreate };

  static HostOutput ToMemory(void** handle);
  static HostOutput ToFile(const std::string& narrowPath);
  static HostOutput ToFile(const std::u16string& path);

  HostOutput(HostOutput&& other) noexcept;
  HostOutput& operator=(HostOutput&&) = delete;
  HostOutput(const HostOutput&) = delete;
  ~HostOutput();

  // `expectedSize` is the item's size as its record states it (0: unknown).
  // Memory: a block in the handle variable (null there when it cannot be
  // had). The record is the archive's word only, which damage can make any
  // number: the block starts at no more than kUpFrontLimit bytes and grows
  // with the data, up to the stated size when there is one (a size past
  // what the process can address, an item over 4 GB in a 32-bit process,
  // fails as the data reaches it). File: the file is created or truncated.
  OpenResult Open(std::uint64_t expectedSize);

  // The most a block takes before any byte has arrived. Items bigger than
  // this grow to their size in a few doublings.
  static constexpr std::size_t kUpFrontLimit = 64 * 1024 * 1024;

  // The item starts (again) at its first byte: before each attempt of a
  // retried extraction. A file that already holds bytes is truncated, so no
  // byte of an earlier attempt can outlive the later one. False when the
  // file cannot be opened again.
  bool Restart() override;

  // Appends to the item. S_FALSE when the item would pass its stated size or
  // a block cannot be enlarged (nothing is written); E_FAIL when the file
  // takes fewer bytes than given. Either marks the output failed.
  HRESULT Append(const void* data, std::uint32_t size) override;

  // Whether a write was refused since the last Restart.
  bool failed() const override { return failed_; }
  // Whether that refusal was a block that could not grow.
  bool outOfMemory() const override { return outOfMemory_; }
  // Bytes written since the last Restart.
  std::uint64_t length() const { return length_; }
  // Whether the output holds no fewer bytes than the record states: an item
  // that came out shorter is not the item, however the engine ended it. (A
  // block never holds more; a file may, for an item past 4 GiB states only
  // the low 32 bits of its size.)
  bool whole() const override { return length_ >= expectedSize_; }

  // Success: the block, cut to exactly the bytes written, is handed to the
  // host; the file is closed and named. False when that fails or the output
  // is not whole (the output is then discarded): a block that cannot be cut
  // gives no memory, a file that cannot be closed or named no output file.
  bool Finish();
  // Failure: the block is freed and the handle variable null, or the partial
  // file is closed and deleted.
  void Discard();

  bool toMemory() const { return handle_ != nullptr; }

 private:
  HostOutput() = default;
  HRESULT AppendToMemory(const void* data, std::uint32_t size);
  std::FILE* CreateFile() const;
  void RemoveFile() const;
  bool PublishFile() const;

  void** handle_ = nullptr;  // memory mode
  bool widePath_ = false;    // file mode: which of the two paths names the file
  std::string narrowPath_;
  std::u16string path_;
  std::FILE* file_ = nullptr;

  bool open_ = false;  // between Open and Finish or Discard
  std::uint64_t expectedSize_ = 0;  // as stated by the record; 0: unknown
  bool failed_ = false;
  bool outOfMemory_ = false;
  std::size_t capacity_ = 0;  // bytes of the block behind the handle
  std::uint64_t length_ = 0;
};

}  // namespace plugin
