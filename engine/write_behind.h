// Appends to a scratch file on a thread of its own, behind the decode that
// makes the bytes: the system's work of taking them into the file (its
// pages, their copy) then runs beside the decode instead of after each of
// its writes.
//
// The bytes are gathered into batches of `kBatch`; one batch waits for the
// thread while it writes another, so Append waits only when the file is
// slower than the decode, and the memory held is bounded by three batches.
// The batches' buffers go round, so no batch costs new pages of memory.
#pragma once

#include <cstddef>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "platform/scratch_file.h"

namespace engine {

class WriteBehind {
 public:
  static constexpr std::size_t kBatch = 256 << 10;

  // Appends to `file`, which is open and stays so until Finish.
  explicit WriteBehind(platform::ScratchFile& file);
  // Finishes when Finish was not called.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Takes a copy of the bytes. False once a write of the file failed (a
  // full disk): nothing after it is taken.
  bool Append(const void* data, std::size_t size);
  // Waits until everything taken is in the file and stops the thread. False
  // when a write failed: what the file holds is then not to be trusted.
  bool Finish();

 private:
  // Hands the batch being filled to the thread, waiting while it still has
  // one waiting.
  bool Hand();
  void Work();

  platform::ScratchFile& file_;
  std::vector<unsigned char> filling_;  // the appender's own

  boost::mutex mutex_;
  boost::condition_variable changed_;
  std::vector<unsigned char> waiting_;  // handed over, not yet taken
  bool hasWaiting_ = false;
  bool failed_ = false;
  bool stop_ = false;
  boost::thread worker_;  // last: started when the rest is set
};

}  // namespace engine
