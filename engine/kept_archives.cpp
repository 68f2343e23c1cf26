#include "engine/kept_archives.h"

#include <boost/thread/locks.hpp>

#include "engine/password_prompt.h"
#include "platform/files.h"
#include "platform/module_reference.h"

namespace engine {

namespace {

using Clock = boost::chrono::steady_clock;

// Whether the path still names the file the archive reads, as it was when
// it was opened, with its files opened again for the request. A file
// rewritten shows a new size, write time or change time; a file put in its
// place, another identity; a file deleted or renamed, none at all.
bool TakeBackIfCurrent(OpenedArchive& opened) {
  return opened.archive && !opened.files.empty() && opened.TakeBackFiles();
}

}  // namespace

KeptArchives::KeptArchives(CCodecs& codecs, PasswordPrompt& prompt, const KeepingRules& rules, Tarballs* tarballs)
    : codecs_(codecs), prompt_(prompt), rules_(rules), tarballs_(tarballs) {}

KeptArchives::~KeptArchives() { Shutdown(); }

KeptArchives::Lease KeptArchives::Borrow(const std::u16string& path) {
  Lease lease(this, path);
  std::unique_ptr<OpenedArchive> kept;
  {
    boost::unique_lock<boost::mutex> hold(lock_);
    const Clock::time_point deadline = Clock::now() + rules_.busyWait;
    for (;;) {
      auto found = idle_.begin();
      while (found != idle_.end() && found->path != path) ++found;
      if (found != idle_.end()) {
        kept = std::move(found->opened);
        idle_.erase(found);
        break;
      }
      // Another request has this archive (or is opening it): its lease
      // usually ends within a copy's time, sooner than a second open.
      const auto out = borrowed_.find(path);
      if (out == borrowed_.end() || out->second == 0 || shutDown_) break;
      ++borrowWaiters_;
      const boost::cv_status waited = changed_.wait_until(hold, deadline);
      --borrowWaiters_;
      if (waited == boost::cv_status::timeout) break;
    }
    ++borrowed_[path];
  }
  if (kept && TakeBackIfCurrent(*kept)) {
    // What an open does for the password state: a new path starts afresh.
    prompt_.BeginArchive(path);
    lease.opened_ = std::move(kept);
    return lease;
  }
  if (kept) {
    lease.hasSuperseded_ = true;
    lease.superseded_ = kept->status;
    kept.reset();
  }
  auto opened = std::make_unique<OpenedArchive>();
  if (OpenForRequest(codecs_, prompt_, path, opened.get(), tarballs_)) lease.opened_ = std::move(opened);
  return lease;
}

void KeptArchives::GiveBack(const std::u16string& path, std::unique_ptr<OpenedArchive> opened) {
  // A kept archive holds no file: the user may rename, delete or rewrite it
  // until the next request, which finds out.
  if (opened) opened->LetGoOfFiles();
  std::unique_ptr<OpenedArchive> closing;
  std::unique_ptr<boost::thread> ended;
  {
    boost::lock_guard<boost::mutex> hold(lock_);
    const auto out = borrowed_.find(path);
    if (out != borrowed_.end() && --out->second <= 0) borrowed_.erase(out);
    // Several threads walking one archive each keep their own.
    const bool keep = opened != nullptr && opened->archive && !shutDown_;
    if (keep && EnsureCloserLocked(&ended)) {
      idle_.push_back(Idle{path, std::move(opened), Clock::now()});
      if (idle_.size() > rules_.capacity) {
        closing = std::move(idle_.front().opened);
        idle_.pop_front();
      }
    }
    // Only a request waiting for a lease is told. The closing thread looks
    // again by itself: waking it at every request costs each of them a
    // switch of threads (and, on Windows, a timer and a semaphore made).
    if (borrowWaiters_ > 0) changed_.notify_all();
  }
  // The engine's objects are released outside the lock; `opened`, when not
  // kept, goes here too. The closing thread that ended last has left its
  // loop; it is waited for here, also outside the lock.
  closing.reset();
  opened.reset();
  if (ended && ended->joinable()) ended->join();
}

bool KeptArchives::EnsureCloserLocked(std::unique_ptr<boost::thread>* ended) {
  if (closerRunning_) return true;
  *ended = std::move(closer_);
  if (!platform::kUnloadMayWaitForThreads && !platform::TakeModuleReference()) return false;
  try {
    closer_ = std::make_unique<boost::thread>([this] { RunCloser(); });
  } catch (...) {
    if (!platform::kUnloadMayWaitForThreads) platform::ReleaseModuleReference();
    return false;
  }
  closerRunning_ = true;
  return true;
}

void KeptArchives::RunCloser() {
  if (!platform::kUnloadMayWaitForThreads)
    boost::this_thread::at_thread_exit([] { platform::ReleaseModuleReferenceAndExitThread(); });
  boost::unique_lock<boost::mutex> hold(lock_);
  while (!shutDown_) {
    if (idle_.empty()) {
      // A lease out comes back soon, most of the time: the thread waits for
      // it instead of ending now and being started again at its return. It
      // is not told of the return: an archive given back is closed after
      // being idle its time, which has not passed when the thread looks
      // again.
      if (borrowed_.empty()) break;
      changed_.wait_for(hold, rules_.idleClose);
      continue;
    }
    const Clock::time_point due = idle_.front().since + rules_.idleClose;
    if (Clock::now() < due) {
      changed_.wait_until(hold, due);
      continue;
    }
    std::unique_ptr<OpenedArchive> closing = std::move(idle_.front().opened);
    idle_.pop_front();
    hold.unlock();
    closing.reset();
    hold.lock();
  }
  // Nothing is idle or borrowed: the next archive given back starts a new
  // thread.
  closerRunning_ = false;
}

void KeptArchives::CloseIdle() {
  std::list<Idle> closing;
  {
    boost::lock_guard<boost::mutex> hold(lock_);
    closing.swap(idle_);
    changed_.notify_all();
  }
}

void KeptArchives::Shutdown() {
  std::unique_ptr<boost::thread> closer;
  {
    boost::lock_guard<boost::mutex> hold(lock_);
    shutDown_ = true;
    changed_.notify_all();
    closer = std::move(closer_);
  }
  if (closer && closer->joinable() && closer->get_id() != boost::this_thread::get_id()) closer->join();
  CloseIdle();
}

std::size_t KeptArchives::idleCount() {
  boost::lock_guard<boost::mutex> hold(lock_);
  return idle_.size();
}

KeptArchives::Lease& KeptArchives::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    End();
    owner_ = other.owner_;
    path_ = std::move(other.path_);
    opened_ = std::move(other.opened_);
    keep_ = other.keep_;
    hasSuperseded_ = other.hasSuperseded_;
    superseded_ = std::move(other.superseded_);
    other.owner_ = nullptr;
  }
  return *this;
}

KeptArchives::Lease::~Lease() { End(); }

void KeptArchives::Lease::End() {
  if (owner_ == nullptr) return;
  KeptArchives* owner = owner_;
  owner_ = nullptr;
  if (!keep_) opened_.reset();
  try {
    owner->GiveBack(path_, std::move(opened_));
  } catch (...) {
    // A lock that cannot be had: the archive is simply not kept.
  }
}

}  // namespace engine
