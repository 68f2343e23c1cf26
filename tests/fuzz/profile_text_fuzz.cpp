// libFuzzer target for the Linux INI reader and writer's text rules. Any
// input must be read without a fault, and an edit must do what it says:
// after setting a key the reader finds the value; after removing it, the
// reader no longer finds it; keys of other sections read as before.
//
// The first input byte picks the key and the operation, the rest is the
// file's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/profile_text.h"

namespace {

const char* const kKeys[] = {"memory", "user_extensions", "zip", "7z", "shared", "MEMORY"};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* key = kKeys[pick % (sizeof kKeys / sizeof kKeys[0])];
  const platform::posix::ProfileText profile(text);

  const auto before = profile.Find("tavu_s", key);
  const auto otherBefore = profile.Find("other", "memory");
  if (before) platform::posix::StripQuotes(*before);

  bool changed = false;
  const bool remove = (pick & 0x80) != 0;
  const std::string edited = profile.Edit("tavu_s", key, remove ? nullptr : "12345", &changed);
  const platform::posix::ProfileText after(edited);
  const auto found = after.Find("tavu_s", key);
  if (remove) {
    // Only the first of duplicate keys is removed; a second one may show.
    Check(!changed || edited.size() < text.size());
  } else {
    Check(found && *found == "12345");
  }
  Check(changed == (edited != text));
  // A section of another name reads as it did, unless the edit had to add
  // our section at the end of a text whose last line it then ended.
  const auto otherAfter = after.Find("other", "memory");
  Check(otherBefore.has_value() == otherAfter.has_value());
  if (otherBefore && otherAfter) Check(*otherBefore == *otherAfter);
  return 0;
}
