// Turning an engine file time into the host's timestamp.
#pragma once

#include <cstdint>

namespace platform {

// The file time (100 ns units since 1601, UTC) converted to local calendar
// fields and back through the run-time library's mktime: seconds since 1970,
// all of them (a record keeps what its field holds). A time before 1970
// gives -1. False when the system cannot convert the time at all (the item
// is then left out of a listing).
bool FileTimeToHostTimestamp(std::uint64_t fileTime, std::int64_t* timestamp);

}  // namespace platform
