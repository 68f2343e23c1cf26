// File times (100 ns units since 1601-01-01 UTC, the engine's and Windows'
// form) and their conversions: to and from seconds since 1970, from the two
// 32-bit halves they travel in, and to the host's timestamp. The helpers
// here are the one place that knows the epochs' distance.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint64_t kFileTimeUnitsPerSecond = 10000000ULL;
// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr std::int64_t kFileTimeEpochSeconds = 11644473600LL;

// The file time of its high and low 32 bits (a FILETIME, a PROPVARIANT's).
inline std::uint64_t JoinFileTime(std::uint32_t high, std::uint32_t low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Whole seconds since 1970 (negative before it).
inline std::int64_t FileTimeToUnixSeconds(std::uint64_t fileTime) {
  return static_cast<std::int64_t>(fileTime / kFileTimeUnitsPerSecond) - kFileTimeEpochSeconds;
}

// Seconds and nanoseconds since 1970 as a file time; a time before 1601,
// which a file time cannot hold, gives 0.
inline std::uint64_t UnixTimeToFileTime(std::int64_t seconds, std::int64_t nanoseconds) {
  const std::int64_t since1601 = seconds + kFileTimeEpochSeconds;
  if (since1601 < 0) return 0;
  return static_cast<std::uint64_t>(since1601) * kFileTimeUnitsPerSecond + static_cast<std::uint64_t>(nanoseconds / 100);
}

// The file time converted to local calendar fields and back through the
// run-time library's mktime: seconds since 1970, all of them (a record keeps
// what its field holds). A time before 1970 gives -1. False when the system
// cannot convert the time at all (the item is then left out of a listing).
bool FileTimeToHostTimestamp(std::uint64_t fileTime, std::int64_t* timestamp);

}  // namespace platform
