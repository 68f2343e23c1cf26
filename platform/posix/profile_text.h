// The text of a private-profile file as the Windows reader sees it, and the
// edit that sets or removes one key without disturbing any other line. Pure
// text work with no file access, so that it can be tested and fuzzed alone.
//
// Reading rules, those of the Windows reader:
// - Lines end at '\n'; after the file's last '\n' they end at '\r'. Blanks
//   (space, tab, CR, LF, VT, FF and Ctrl-Z) at both ends of a line do not count.
// - A line that begins with '[' and has a ']' after it is a section header;
//   the name lies between '[' and the last ']'. Any other line that is not
//   blank is a key: the name before the first '=' and the value after it,
//   each without blanks at its ends; a line without '=' is a key without a
//   value. Nothing is a comment: ";x=1" is the key ";x".
// - Names match without regard to the case of ASCII letters. Only the first
//   section of a name counts, and in it the first key of a name.
// - A name or a value ends at a NUL byte.
// - A UTF-8 byte-order mark at the start of the file is skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::posix {

class ProfileText {
 public:
  explicit ProfileText(std::string_view text) : text_(text) {}

  // The value of `key` in `section` as stored (quotes kept); nothing when the
  // section or the key is missing or the key has no '='. Requested names are
  // taken without blanks at their ends.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

  // The text with `key` of `section` set to `value`, or removed when `value`
  // is null. A key that exists is rewritten in its line; a new key goes after
  // the last key of the section; a new section goes at the end. Every other
  // byte of the text stays as it was. `changed` is false when the result
  // equals the text.
  std::string Edit(std::string_view section, std::string_view key, const char* value, bool* changed) const;

 private:
  std::string_view text_;
};

// The value a reader hands out: a value in matching single or double quotes
// loses them.
std::string_view StripQuotes(std::string_view value);

// The blanks of the reader's rules.
bool IsProfileBlank(char c);

}  // namespace platform::posix
