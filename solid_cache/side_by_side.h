// Jobs done side by side on a few threads: the files of one spill, written
// at once. Writing a file into the system's cache is mostly the system
// finding and clearing pages for it, which runs on as many cores as there
// are writers; one writer would hold up the run that spills.
#pragma once

#include <cstddef>
#include <functional>

namespace solid_cache {

// Calls job(i) for every i below `count`, on up to `threads` threads at once
// (the caller's among them), and returns when every call has returned. A
// thread that cannot be made leaves its share to the others. `job` raises
// nothing.
void SideBySide(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& job);

}  // namespace solid_cache
