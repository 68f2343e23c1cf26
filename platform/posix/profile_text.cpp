/*
 * Reads and edits INI text held in memory, one key at a time. Find and Edit trim the requested
 * names and pass them to Locate, which walks the text with Lines and records the key's line and
 * the place for a new one. Find answers from that record, while Edit builds a new string around
 * it. ProfileText and what Find returns are views, so the caller's text must outlive both.
 */
#include "platform/posix/profile_text.h"

#include <cstring>

#include "platform/text.h"

namespace platform::posix {

bool IsProfileBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\x1a';
}

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsProfileBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsProfileBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view CutAtNul(std::string_view text) {
  const auto nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Only the stored name is cut: a stored "ab\0c" matches a wanted "AB".
bool SameName(std::string_view stored, std::string_view wanted) { return EqualNoCaseAscii(CutAtNul(stored), wanted); }

// One line: [begin, stop) is its text, [stop, next) its terminator (empty for
// a last line without one).
struct Line {
  enum class Kind { Blank, Section, Key };
  std::size_t begin = 0, stop = 0, next = 0;
  Kind kind = Kind::Blank;
  std::string_view name;
  bool hasValue = false;
  std::string_view value;
};

class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    const auto lastNewline = text_.rfind('\n');
    tail_ = lastNewline == std::string_view::npos ? 0 : lastNewline + 1;
  }

  bool Next(Line* line) {
    if (at_ >= text_.size()) return false;
    line->begin = at_;
    // Before tail_ a '\r' is ordinary text. "[a]\rk=1\n" is therefore a single line, the header of
    // "a", and k is never seen; without that '\n' it is two lines and k is found.
    const char end = at_ < tail_ ? '\n' : '\r';
    const auto cut = text_.find(end, at_);
    line->stop = cut == std::string_view::npos ? text_.size() : cut;
    line->next = cut == std::string_view::npos ? text_.size() : cut + 1;
    at_ = line->next;
    // In a "\r\n" text the '\r' is still part of the cut, and Trim takes it off.
    Classify(Trim(text_.substr(line->begin, line->stop - line->begin)), line);
    return true;
  }

  // Where the lines start to end at '\r': after the text's last '\n'.
  std::size_t tail() const { return tail_; }

 private:
  static void Classify(std::string_view content, Line* line) {
    // Locate passes the same Line each time, so what the previous line left must be cleared.
    line->name = {};
    line->value = {};
    line->hasValue = false;
    if (content.empty()) {
      line->kind = Line::Kind::Blank;
      return;
    }
    if (content.front() == '[') {
      // The last ']' counts, so "[a]b]" names "a]b"; "[a" falls through and becomes a key.
      const auto close = content.rfind(']');
      if (close != std::string_view::npos && close > 0) {
        line->kind = Line::Kind::Section;
        line->name = content.substr(1, close - 1);
        return;
      }
    }
    line->kind = Line::Kind::Key;
    const auto equals = content.find('=');
    if (equals == std::string_view::npos) {
      line->name = content;
      return;
    }
    line->name = Trim(content.substr(0, equals));
    line->hasValue = true;
    line->value = Trim(content.substr(equals + 1));
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t tail_ = 0;
};

// Where one key of one section stands in the text.
struct Place {
  bool sectionFound = false;
  bool keyFound = false;
  Line key;                   // when keyFound
  std::size_t insertAt = 0;   // after the section's last line that is not blank
  bool insertAfterUnterminated = false;
};

Place Locate(std::string_view text, std::string_view section, std::string_view key) {
  Place place;
  Lines lines(text);
  Line line;
  bool inside = false;
  while (lines.Next(&line)) {
    if (line.kind == Line::Kind::Section) {
      if (inside) break;  // only the first section of the name counts
      if (SameName(line.name, section)) {
        inside = place.sectionFound = true;
        place.insertAt = line.next;
        // Equal only for a last line without a terminator. Edit must then end that line first, or
        // the new entry would run into it.
        place.insertAfterUnterminated = line.stop == line.next;
      }
      continue;
    }
    if (!inside || line.kind == Line::Kind::Blank) continue;
    // Blank lines do not move insertAt: in "[a]\nx=1\n\n[b]\n" it stays at 8, so a new key of "a"
    // lands before the empty line.
    place.insertAt = line.next;
    place.insertAfterUnterminated = line.stop == line.next;
    if (!place.keyFound && SameName(line.name, key)) {
      place.keyFound = true;
      place.key = line;
    }
  }
  return place;
}

// The line end for a line added at `at`. Past the text's last '\n' lines end
// at '\r', and a '\n' there would join the lines before it into one; so a
// line added there ends with '\r' when that part of the text uses it.
std::string LineEndFor(std::string_view text, std::size_t at) {
  const std::size_t tail = Lines(text).tail();
  // "[a]\rk=1" has tail 0, so a line added at 7 ends with '\r'.
  if (at > tail && text.find('\r', tail) != std::string_view::npos) return "\r";
  const auto newline = text.find('\n');
  if (newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r') return "\r\n";
  return "\n";
}

}  // namespace

std::string_view StripQuotes(std::string_view value) {
  // The length test keeps a lone quote from counting as both ends. One pair is removed, not nested
  // ones.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::optional<std::string_view> ProfileText::Find(std::string_view section, std::string_view key) const {
  const Place place = Locate(text_, Trim(section), Trim(key));
  // The first key of the name decides: without '=' it gives nothing, even if a later duplicate has
  // a value.
  if (!place.keyFound || !place.key.hasValue) return std::nullopt;
  return CutAtNul(place.key.value);
}

std::string ProfileText::Edit(std::string_view section, std::string_view key, const char* value,
                              bool* changed) const {
  section = Trim(section);
  key = Trim(key);
  const Place place = Locate(text_, section, key);
  std::string out;
  *changed = false;
  if (value == nullptr) {
    if (!place.keyFound) return std::string(text_);
    out.reserve(text_.size());
    // The line goes together with its terminator. Only the first of duplicate keys is removed, so
    // Find then sees the next one.
    out.append(text_.substr(0, place.key.begin));
    out.append(text_.substr(place.key.next));
    *changed = true;
    return out;
  }

  const std::string entry = std::string(key) + "=" + value;
  if (place.keyFound) {
    // A bare "x" also has an empty value view. Without the hasValue test, setting x to an empty
    // text would change nothing and Find would still report it missing.
    if (place.key.hasValue && CutAtNul(place.key.value) == value && SameName(place.key.name, key)) {
      return std::string(text_);
    }
    out.reserve(text_.size() + entry.size());
    out.append(text_.substr(0, place.key.begin));
    out.append(entry);
    out.append(text_.substr(place.key.stop));
  } else if (place.sectionFound) {
    const std::string end = LineEndFor(text_, place.insertAt);
    out.reserve(text_.size() + entry.size() + 2 * end.size());
    out.append(text_.substr(0, place.insertAt));
    if (place.insertAfterUnterminated) out.append(end);
    out.append(entry);
    out.append(end);
    out.append(text_.substr(place.insertAt));
  } else {
    const std::string end = LineEndFor(text_, text_.size());
    out.reserve(text_.size() + entry.size() + section.size() + 3 * end.size() + 2);
    out.append(text_);
    // A closing '\r' counts as an end too, and an empty text needs none.
    const bool unterminated = !text_.empty() && text_.back() != '\n' && text_.back() != '\r';
    if (unterminated) out.append(end);
    out.append("[").append(section).append("]").append(end);
    out.append(entry).append(end);
  }
  *changed = true;
  return out;
}

}  // namespace platform::posix
