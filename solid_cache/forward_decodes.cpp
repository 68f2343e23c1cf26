#include "solid_cache/forward_decodes.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/thread/thread.hpp>

#include "engine/decoded_item_sink.h"
#include "engine/decoding_threads.h"
#include "engine/extract_callback.h"
#include "engine/kept_archives.h"
#include "platform/module_reference.h"
#include "platform/threads.h"
#include "solid_cache/run_plan.h"
#include "solid_cache/solid_cache.h"

namespace solid_cache {

namespace {

using Clock = std::chrono::steady_clock;

// How long a request waits for its decode between two dispatches of its
// thread's window messages.
constexpr std::chrono::milliseconds kMessageStep{100};

// The files of item `index`'s block from it on, in order: of the whole
// archive from it on where the archive names no blocks.
std::vector<std::uint32_t> PassFrom(const RunItems& items, std::uint32_t index) {
  std::vector<std::uint32_t> pass;
  const std::uint64_t block = items.blocks[index];
  for (std::uint32_t i = index; i < items.files.size(); ++i)
    if (items.files[i] && items.blocks[i] == block) pass.push_back(i);
  return pass;
}

}  // namespace

// One decode: the engine's extraction of one pass on a thread of its own,
// handing each item asked for to the request that waits for it, paused at
// the start of each item until a request asks for it or one after it.
class ForwardDecodes::Decode final : public engine::DecodedItemSink {
 public:
  // `cached(i)`: item i is complete in a tier now (asked without any lock
  // of the decode's held).
  Decode(const ArchiveKey& key, engine::KeptArchives::Lease lease, std::vector<std::uint32_t> pass,
         std::uint32_t threads, engine::PasswordPrompt& prompt, std::chrono::milliseconds idle,
         std::function<bool(std::uint32_t)> cached)
      : key(key),
        lease_(std::move(lease)),
        pass_(std::move(pass)),
        threads_(threads),
        prompt_(prompt),
        idle_(idle),
        cached_(std::move(cached)) {}
  // Never on its own thread: no reference to it is held there.
  ~Decode() {
    Stop();
    Join();
  }

  // Its thread has left everything of the decode behind.
  bool finished() const { return finished_.load(); }

  const ArchiveKey key;

  void StartThread() {
    const bool referenced = !platform::kUnloadMayWaitForThreads;
    if (referenced && !platform::TakeModuleReference()) throw std::runtime_error("the module cannot be kept loaded");
    try {
      thread_ = boost::thread([this, referenced] {
        if (referenced) boost::this_thread::at_thread_exit([] { platform::ReleaseModuleReferenceAndExitThread(); });
        Run();
      });
    } catch (...) {
      if (referenced) platform::ReleaseModuleReference();
      throw;
    }
  }

  // Whether the decode can still hand out `index`: a file of its pass it
  // has not passed, and it goes on.
  bool CanReach(std::uint32_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    return !ended_ && !stop_ && index >= next_ && std::binary_search(pass_.begin(), pass_.end(), index);
  }
  // The item it handed out (or passed) last; none before the first.
  std::optional<std::uint32_t> last() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_;
  }
  // A request has it (from Claim to Release).
  bool busy() {
    std::lock_guard<std::mutex> hold(lock_);
    return claimed_;
  }
  void Claim() {
    std::lock_guard<std::mutex> hold(lock_);
    claimed_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    claimed_ = false;
  }
  bool ended() {
    std::lock_guard<std::mutex> hold(lock_);
    return ended_;
  }

  // Decodes `index` into `target`; waits for it, dispatching the thread's
  // messages between steps. The caller claimed the decode, which could
  // reach the item then.
  Result Deliver(std::uint32_t index, engine::ItemTarget& target) {
    std::unique_lock<std::mutex> hold(lock_);
    if (ended_ || stop_ || index < next_) return Result::Unavailable;
    if (!target.Restart()) return Result::Failed;
    wanted_ = index;
    target_ = &target;
    result_.reset();
    changed_.notify_all();
    while (!result_) {
      if (changed_.wait_for(hold, kMessageStep, [this] { return result_.has_value(); })) break;
      hold.unlock();
      platform::DispatchThreadMessages();
      hold.lock();
    }
    return *result_;
  }

  void Stop() {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    changed_.notify_all();
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // DecodedItemSink, on the engine's thread.
  bool Starting(std::uint32_t index) noexcept override {
    std::unique_lock<std::mutex> hold(lock_);
    next_ = index;
    // Paused until a request asks for this item or one after it. A decode
    // whose next item the cache has by now (the archive's run has passed
    // it) is of no more use, and ends.
    while (!stop_ && wanted_ < static_cast<std::int64_t>(index)) {
      if (wanted_ < 0 && Clock::now() - lastAsked_ >= idle_) return false;
      changed_.wait_for(hold, kMessageStep);
      if (wanted_ >= 0) continue;
      hold.unlock();
      const bool passed = cached_(index);
      hold.lock();
      if (passed && wanted_ < 0) return false;
    }
    if (stop_) return false;
    if (wanted_ == static_cast<std::int64_t>(index)) lastAsked_ = Clock::now();
    return true;
  }
  bool Continue() noexcept override {
    std::lock_guard<std::mutex> hold(lock_);
    return !stop_;
  }
  bool Wants(std::uint32_t index) noexcept override {
    std::lock_guard<std::mutex> hold(lock_);
    return wanted_ == static_cast<std::int64_t>(index);
  }
  void Write(std::uint32_t index, std::uint64_t, const void* data, std::uint32_t size) noexcept override {
    // The waiting request does nothing with its target meanwhile.
    engine::ItemTarget* target = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (wanted_ == static_cast<std::int64_t>(index)) target = target_;
    }
    if (target != nullptr) target->Append(data, size);
  }
  void Ended(std::uint32_t index, bool ok) noexcept override {
    std::lock_guard<std::mutex> hold(lock_);
    last_ = index;
    next_ = index + 1;
    if (wanted_ != static_cast<std::int64_t>(index)) return;
    if (target_->outOfMemory()) result_ = Result::OutOfMemory;
    else if (!ok || target_->failed() || !target_->whole()) result_ = Result::Failed;
    else result_ = Result::Delivered;
    Hand();
  }

 private:
  // With lock_ held: the request's item is done, whatever its result.
  void Hand() {
    wanted_ = -1;
    target_ = nullptr;
    lastAsked_ = Clock::now();
    changed_.notify_all();
  }

  void Run() {
    engine::IInArchive* archive = lease_->archive.get();
    engine::SetDecodingThreads(archive, threads_);
    engine::ComPtr<engine::CExtractCallbackImp> callback(new engine::CExtractCallbackImp(prompt_));
    callback->Setup(nullptr, -1, this);
    const HRESULT result =
        archive->Extract(pass_.data(), static_cast<engine::UInt32>(pass_.size()), 0, callback.get());
    engine::SetDecodingThreads(archive, 0);
    // After an extraction that failed or was cut off, the archive object is
    // not trusted with the next request; the next one opens the file anew.
    if (result != engine::S_OK || callback->errorCount() != 0) lease_.Discard();
    callback.Reset();
    lease_ = {};
    {
      std::lock_guard<std::mutex> hold(lock_);
      ended_ = true;
      // A request whose item was never handed out decodes it on its own.
      if (wanted_ >= 0) {
        result_ = Result::Unavailable;
        Hand();
      }
    }
    finished_.store(true);
  }

  engine::KeptArchives::Lease lease_;
  const std::vector<std::uint32_t> pass_;
  const std::uint32_t threads_;
  engine::PasswordPrompt& prompt_;
  const std::chrono::milliseconds idle_;
  const std::function<bool(std::uint32_t)> cached_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::int64_t wanted_ = -1;  // the item a request waits for
  engine::ItemTarget* target_ = nullptr;
  std::optional<Result> result_;
  std::uint32_t next_ = 0;  // no item before it can be handed out
  std::optional<std::uint32_t> last_;
  bool claimed_ = false;
  Clock::time_point lastAsked_ = Clock::now();
  bool stop_ = false;
  bool ended_ = false;
  std::atomic<bool> finished_{false};
  boost::thread thread_;  // last: its thread uses the members above
};

ForwardDecodes::ForwardDecodes(SolidCache& cache, const Rules& rules) : cache_(cache), rules_(rules) {}

ForwardDecodes::~ForwardDecodes() {
  if constexpr (!platform::kUnloadMayWaitForThreads) {
    // On Windows each thread holds a module reference while it runs, so the
    // module goes with a decode unfinished only at the process's end, when
    // the system has ended the thread wherever it was: its locks may be
    // held for good, and the engine may be gone. Such decodes are left as
    // they are.
    const bool unfinished = std::any_of(decodes_.begin(), decodes_.end(),
                                        [](const std::shared_ptr<Decode>& decode) { return !decode->finished(); });
    if (unfinished) {
      new std::list<std::shared_ptr<Decode>>(std::move(decodes_));
      return;
    }
  }
  StopAll();
}

std::shared_ptr<ForwardDecodes::Decode> ForwardDecodes::ReachableLocked(std::unique_lock<std::mutex>& hold,
                                                                      const ArchiveKey& key, std::uint32_t index) {
  for (;;) {
    const auto found = std::find_if(decodes_.begin(), decodes_.end(), [&](const std::shared_ptr<Decode>& decode) {
      return decode->key == key && decode->CanReach(index);
    });
    if (found == decodes_.end()) return nullptr;
    if (!(*found)->busy()) {
      std::shared_ptr<Decode> decode = *found;
      decode->Claim();
      decodes_.splice(decodes_.begin(), decodes_, found);
      return decode;
    }
    // Another request of the archive is being served by it: it may still
    // reach this item after that.
    freed_.wait(hold);
  }
}

std::optional<std::uint32_t> ForwardDecodes::Reach(const ArchiveKey& key, std::uint32_t index) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const std::shared_ptr<Decode>& decode : decodes_)
    if (decode->key == key && decode->CanReach(index)) return decode->last();
  return std::nullopt;
}

std::shared_ptr<ForwardDecodes::Decode> ForwardDecodes::Start(const ItemRequest& request, const ArchiveKey& key,
                                                              std::uint32_t threads) {
  engine::KeptArchives::Lease lease = cache_.Borrow(request.path, request.hostPath);
  if (!lease || ArchiveKeyFrom(request.hostPath, lease->status) != key) return nullptr;
  engine::UInt32 count = 0;
  if (lease->archive->GetNumberOfItems(&count) != engine::S_OK || request.index >= count) return nullptr;
  const RunItems items = ListRunItems(lease->archive.get(), count);
  if (items.encrypted || !items.files[request.index]) return nullptr;
  SolidCache& cache = cache_;
  const auto cached = [&cache, key](std::uint32_t index) {
    try {
      return cache.IsCached(key, index);
    } catch (...) {
      return false;
    }
  };
  auto decode = std::make_shared<Decode>(key, std::move(lease), PassFrom(items, request.index), threads,
                                         cache_.prompt(), rules_.idle, cached);
  decode->StartThread();
  ++started_;
  return decode;
}

std::list<std::shared_ptr<ForwardDecodes::Decode>> ForwardDecodes::TrimLocked() {
  std::list<std::shared_ptr<Decode>> gone;
  std::size_t kept = 0;
  for (auto it = decodes_.begin(); it != decodes_.end();) {
    const auto next = std::next(it);
    if ((*it)->ended() || (!(*it)->busy() && ++kept > rules_.most)) {
      (*it)->Stop();
      gone.splice(gone.end(), decodes_, it);
    }
    it = next;
  }
  return gone;
}

ForwardDecodes::Result ForwardDecodes::Serve(const ItemRequest& request, const ArchiveKey& key,
                                             engine::ItemTarget& target, std::uint32_t threads) {
  std::shared_ptr<Decode> decode;
  std::list<std::shared_ptr<Decode>> gone;
  {
    std::unique_lock<std::mutex> hold(lock_);
    decode = ReachableLocked(hold, key, request.index);
    if (decode == nullptr) {
      // Opening the archive again waits for nothing of the other decodes.
      hold.unlock();
      decode = Start(request, key, threads);
      if (decode == nullptr) return Result::Unavailable;
      decode->Claim();
      hold.lock();
      // The archive's older decodes have passed the item: this one takes
      // their place.
      for (const std::shared_ptr<Decode>& other : decodes_)
        if (other->key == key && !other->busy()) other->Stop();
      decodes_.push_front(decode);
    }
    gone = TrimLocked();
  }
  for (const std::shared_ptr<Decode>& old : gone) old->Join();
  const Result result = decode->Deliver(request.index, target);
  std::lock_guard<std::mutex> hold(lock_);
  decode->Release();
  freed_.notify_all();
  return result;
}

void ForwardDecodes::StopAll() {
  std::list<std::shared_ptr<Decode>> all;
  {
    std::lock_guard<std::mutex> hold(lock_);
    all.swap(decodes_);
  }
  for (const std::shared_ptr<Decode>& decode : all) decode->Stop();
  for (const std::shared_ptr<Decode>& decode : all) decode->Join();
}

}  // namespace solid_cache
