// What the solid cache needs to know of threads: an id that names one live
// thread on the whole machine, and the message pumping of a thread that
// waits while its windows must stay alive.
#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread (GetCurrentThreadId on Windows,
// gettid on Linux): unique among the live threads of every process on the
// machine, though a later thread may get it again.
std::int64_t CurrentThreadId();

// Windows: takes and dispatches (translating each) every message waiting in
// the calling thread's queue, yielding the processor once after each.
// Linux: a thread has no message queue; nothing happens.
void DispatchThreadMessages();

}  // namespace platform
