#include "dialogs/decimal_text.h"

#include <cctype>
#include <limits>

namespace dialogs {

std::int32_t ParseDecimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated negatively: the range's low end has no positive twin.
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 - (text[i] - '0');
    if (value < kLow) value = kLow - 1;  // stays beyond the end however many digits follow
  }
  if (negative) return value < kLow ? std::numeric_limits<std::int32_t>::min() : static_cast<std::int32_t>(value);
  return -value > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                           : static_cast<std::int32_t>(-value);
}

}  // namespace dialogs
