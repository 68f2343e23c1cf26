// When a request stops waiting for its archive's run, and what it does
// then: the decision taken at every look a waiting request has at the run
// (solid_cache/serve.cpp), apart from the waiting itself so that each of
// its outcomes can be shown.
#pragma once

#include <chrono>
#include <optional>

#include "solid_cache/run_status.h"

namespace solid_cache {

// How long a request waits for a run of its archive in another process (the
// archive's lock held there) that delivers nothing, and for a decoding run
// that does not move, before it decodes the item itself.
struct WaitBounds {
  std::chrono::milliseconds lockWait{3000};
  std::chrono::milliseconds stall{10000};
};

// What became of a request's wait for a run.
enum class WaitOutcome {
  Cached,     // the entry is complete in a tier: read it
  RunEnded,   // the run ended without the entry (it failed to decode it, or
              // had passed it before the entry went)
  Cancelled,  // the user cancelled the run
  NotKept,    // the run decoded the entry but could not keep it, or kept
              // it and lost it again
  NoLock,     // the folder's locks could not be had (in time)
  NoSlot,     // other archives' runs hold every slot: decode it at once
  Early,      // the run has not reached the entry, and decoding it costs
              // little: decode it at once
  Stalled,    // the run did not move within its bound
  Handed,     // the run could not keep the entry and handed its bytes over
};

// The outcome once the state of the entry (`cached`: complete in a tier
// now) and of the archive's run (`status`, null when no run is registered;
// `running`: its thread is registered) say the wait is over; none while the
// request should go on waiting. An Early outcome takes the item's cost from
// the run's budget for direct decodes; a complete entry delivered while the
// run waits for another process's run counts as that run moving.
// `from`: the item a decode of the request's side handed out last, when it
// can go on to this one.
std::optional<WaitOutcome> DecideWait(bool cached, std::uint32_t index, RunStatus* status, bool running,
                                      const WaitBounds& bounds, std::optional<std::uint32_t> from = std::nullopt);

}  // namespace solid_cache
