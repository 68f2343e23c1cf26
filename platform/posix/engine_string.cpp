#include "platform/engine_string.h"

#include <cstdlib>
#include <cstring>

namespace platform {

// The engine's Linux module allocates a string as one malloc block: a 32-bit
// byte length, the characters, a terminating zero; the string points just past
// the length. Both sides must agree, since each frees what the other made.
wchar_t* AllocEngineString(const wchar_t* text, std::uint32_t length) {
  const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(wchar_t);
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(wchar_t)));
  if (block == nullptr) return nullptr;
  const auto byteLength = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &byteLength, sizeof byteLength);
  auto* chars = reinterpret_cast<wchar_t*>(block + sizeof(std::uint32_t));
  if (text != nullptr) std::memcpy(chars, text, bytes);
  chars[length] = 0;
  return chars;
}

void FreeEngineString(wchar_t* text) {
  if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

std::uint32_t EngineStringByteLength(const wchar_t* text) {
  if (text == nullptr) return 0;
  std::uint32_t byteLength;
  std::memcpy(&byteLength, reinterpret_cast<const unsigned char*>(text) - sizeof(std::uint32_t), sizeof byteLength);
  return byteLength;
}

}  // namespace platform
