#include "plugin/output_name.h"

#include "platform/abi.h"

namespace plugin {

namespace {

template <class Char>
bool IsSafe(const Char* name, std::size_t length) {
  bool onlyDotsAndSpaces = true;
  for (std::size_t i = 0; i < length; ++i) {
    const Char c = name[i];
    if (c == '/' || c == '\\') return false;
    if (kTargetWindows && c == ':') return false;
    if (c != '.' && c != ' ') onlyDotsAndSpaces = false;
  }
  return length != 0 && !onlyDotsAndSpaces;
}

}  // namespace

bool IsSafeOutputName(const char* name, std::size_t length) { return IsSafe(name, length); }
bool IsSafeOutputName(const char16_t* name, std::size_t length) { return IsSafe(name, length); }

}  // namespace plugin
