// Where a seek of a read-only stream of `length` bytes lands, the way the
// system's file seek answers: origins 0, 1, 2 from the start, the position
// and the end; before the start is an error; past the end is allowed (a read
// there gives no bytes); positions stay below 2^63.
#pragma once

#include <limits>

#include "engine/engine_abi.h"

namespace engine {

inline HRESULT SeekTarget(Int64 offset, UInt32 origin, UInt64 position, UInt64 length, UInt64* target) {
  constexpr HRESULT kNegativeSeek = static_cast<HRESULT>(0x80070083);
  constexpr UInt64 kMaxPosition = static_cast<UInt64>(std::numeric_limits<Int64>::max());
  UInt64 base = 0;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position; break;
    case 2: base = length; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  // Both bases are at most kMaxPosition, so the checks below cannot overflow.
  if (offset < 0) {
    const UInt64 back = static_cast<UInt64>(-(offset + 1)) + 1;  // |offset|, also for the most negative value
    if (back > base) return kNegativeSeek;
    *target = base - back;
  } else {
    if (static_cast<UInt64>(offset) > kMaxPosition - base) return E_INVALIDARG;
    *target = base + static_cast<UInt64>(offset);
  }
  return S_OK;
}

}  // namespace engine
