// Keeping this module loaded while a thread of its own runs its code, also
// after the host has freed it.
//
// Windows: every reference loads the module's own file once more; the
// thread's last act frees it and ends the thread in one step
// (FreeLibraryAndExitThread), so no code of the module runs after the module
// may be gone.
// Linux: there is no such one-step call. The first reference makes the
// module stay loaded for the rest of the process (it is never unloaded once
// a thread of its own was started); later references and releases change
// nothing, and the thread simply returns.
#pragma once

#include "platform/abi.h"

namespace platform {

// Whether the module's unload may stop and wait for a thread of its own. On
// Linux it may (the unload is a destructor that runs before the code goes),
// so such a thread needs no reference and the module stays unloadable. On
// Windows it may not (the unload runs with the loader's lock held, which an
// ending thread needs), so every thread of the module takes a reference.
inline constexpr bool kUnloadMayWaitForThreads = !kTargetWindows;

// False when the reference cannot be had (no thread may be started then).
bool TakeModuleReference();

// Gives back a reference for which no thread was started.
void ReleaseModuleReference();

// The last act of a thread that was started with a reference. On Windows it
// does not return.
void ReleaseModuleReferenceAndExitThread();

}  // namespace platform
