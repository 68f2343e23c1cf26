// What the engine's per-item operation results tell the extraction loops.
#pragma once

#include "engine/engine_abi.h"

namespace engine {

// Results beyond the first four that the engine reports for an item.
enum : Int32 {
  kUnavailable = 4,
  kUnexpectedEnd = 5,
  kDataAfterEnd = 6,
  kIsNotArchive = 7,
  kHeadersError = 8,
  kWrongPassword = 9,
};

// A wrong password shows up as damaged data, a failed checksum, or (where
// the format can tell) as the engine's own wrong-password result; each of
// these makes the password prompt offer another try.
inline bool MayBeWrongPassword(Int32 result) {
  return result == kDataError || result == kCrcError || result == kWrongPassword;
}

}  // namespace engine
