// Archives kept open from one request to the next. A host walking an archive
// asks for one item after another; opening the archive anew for each would
// parse its headers (for a zip, its whole central directory) every time. So
// a few archives stay open, keyed by the path exactly as the request gave
// it, and a request borrows one for its own use alone: the engine's archive
// objects are not made for two threads at once.
//
// Between requests a kept archive holds no file (the engine's objects stay,
// its files are closed), so the user may rename, delete or rewrite the file
// at any time. It serves a request only when its path still names the file
// it read, in the state it was opened in (size, last write time, identity,
// see platform::FileIdentity); otherwise it is closed and the file opened
// anew. An archive left idle for a short while is closed by a thread of the
// module, which gives its memory back.
// While that thread runs it keeps the module loaded on Windows; on Linux the
// module's unload stops it and closes what is kept (Shutdown).
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>

#include <boost/chrono.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "engine/open_archive.h"
#include "engine/password_prompt.h"

namespace engine {

struct KeepingRules {
  // Idle archives kept at most (several may be of one path, one for each
  // thread that walks it); the one idle longest goes first.
  std::size_t capacity = 4;
  // An archive idle this long is closed.
  boost::chrono::milliseconds idleClose{1500};
  // How long a request waits for the archive of its path while another
  // request has it, before it opens one of its own. Opening at once
  // measures better: the threads then each keep an archive and run side by
  // side (bench/kept_archives_bench.cpp).
  boost::chrono::milliseconds busyWait{0};
};

class KeptArchives {
 public:
  class Lease;

  // Every archive is opened with the engine table `codecs`, and `prompt`
  // answering its password questions, compressed tarballs to their members
  // with `tarballs` when given; all outlive this.
  KeptArchives(CCodecs& codecs, PasswordPrompt& prompt, const KeepingRules& rules = {},
               Tarballs* tarballs = nullptr);
  ~KeptArchives();
  KeptArchives(const KeptArchives&) = delete;
  KeptArchives& operator=(const KeptArchives&) = delete;

  // The archive at `path` for the caller alone until the lease goes: a kept
  // one when the file is unchanged, else opened anew (OpenForRequest). An
  // empty lease when it cannot be opened.
  Lease Borrow(const std::u16string& path);

  // Closes every idle archive now.
  void CloseIdle();
  // Closes every idle archive, keeps none from now on and waits for the
  // closing thread to end.
  void Shutdown();

  std::size_t idleCount();

 private:
  struct Idle {
    std::u16string path;
    std::unique_ptr<OpenedArchive> opened;
    boost::chrono::steady_clock::time_point since;
  };

  void GiveBack(const std::u16string& path, std::unique_ptr<OpenedArchive> opened);
  // With lock_ held: a thread that closes idle archives runs, or false. The
  // thread object of one that ended before is handed out, to be joined.
  bool EnsureCloserLocked(std::unique_ptr<boost::thread>* ended);
  void RunCloser();

  CCodecs& codecs_;
  PasswordPrompt& prompt_;
  const KeepingRules rules_;
  Tarballs* const tarballs_;
  boost::mutex lock_;
  boost::condition_variable changed_;
  std::list<Idle> idle_;                     // longest idle first
  std::map<std::u16string, int> borrowed_;   // leases out, by path
  int borrowWaiters_ = 0;                    // requests waiting for a lease
  bool closerRunning_ = false;
  bool shutDown_ = false;
  std::unique_ptr<boost::thread> closer_;
};

// An archive borrowed for one request. It goes back to be kept when the
// lease ends, unless the request found its state not to be trusted
// (Discard) or took the engine's objects away (an extractor did).
class KeptArchives::Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept { *this = std::move(other); }
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  explicit operator bool() const { return opened_ != nullptr; }
  OpenedArchive& operator*() const { return *opened_; }
  OpenedArchive* operator->() const { return opened_.get(); }

  // Closed when the lease ends, not kept.
  void Discard() { keep_ = false; }

  // The status under which a kept archive of this path was opened, when
  // this request found that the path names another file now (replaced, or
  // rewritten, perhaps with its size and time put back); else null. What
  // was filed under the old status may not describe the file any more.
  const platform::FileStatus* superseded() const { return hasSuperseded_ ? &superseded_ : nullptr; }

 private:
  friend class KeptArchives;
  Lease(KeptArchives* owner, std::u16string path) : owner_(owner), path_(std::move(path)) {}
  void End();

  KeptArchives* owner_ = nullptr;
  std::u16string path_;
  std::unique_ptr<OpenedArchive> opened_;
  bool keep_ = true;
  bool hasSuperseded_ = false;
  platform::FileStatus superseded_;
};

}  // namespace engine
