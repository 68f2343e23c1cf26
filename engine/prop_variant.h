// A property value received from the engine, cleared when it goes, and the
// readers that turn it into the module's own types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_abi.h"

namespace engine {

class PropValue {
 public:
  PropValue() { Zero(); }
  ~PropValue() { Clear(); }
  PropValue(const PropValue&) = delete;
  PropValue& operator=(const PropValue&) = delete;

  PROPVARIANT* Receive() {
    Clear();
    return &value_;
  }
  void Clear();
  std::uint16_t type() const { return value_.vt; }
  bool empty() const { return value_.vt == VT_EMPTY; }
  const PROPVARIANT& raw() const { return value_; }

  // Setters for values the module hands to the engine.
  static void SetBool(PROPVARIANT* out, bool value);
  static void SetUInt32(PROPVARIANT* out, std::uint32_t value);
  static void SetUInt64(PROPVARIANT* out, std::uint64_t value);
  static void SetFileTime(PROPVARIANT* out, std::uint64_t fileTime);
  static HRESULT SetText(PROPVARIANT* out, std::u16string_view text);

 private:
  void Zero();
  PROPVARIANT value_;
};

// An unsigned number of 8, 16, 32 or 64 bits; empty when the value is empty.
// Any other type throws std::runtime_error.
std::optional<std::uint64_t> ReadUnsigned(const PropValue& value);

// Text: VT_BSTR gives the text, VT_EMPTY empty text, any other type E_FAIL.
HRESULT ReadText(const PropValue& value, std::u16string* text);

// A boolean: VT_BOOL (true for any non-zero value), VT_EMPTY false, else E_FAIL.
HRESULT ReadBool(const PropValue& value, bool* flag);

// The bytes of a VT_BSTR value by its byte length (class identities and
// signatures travel this way).
std::vector<std::uint8_t> BinaryBytes(const PropValue& value);

}  // namespace engine
