// The extension of a file name, read from its text alone, the same way on
// both targets: the archive's format, the solid marker and the verdict on a
// supported name all take the extension from here.
#pragma once

#include <string_view>

namespace platform {

namespace file_name_detail {

template <class Char>
std::basic_string_view<Char> ExtensionOf(std::basic_string_view<Char> name) {
  if (name.size() >= 2 && name[1] == Char(':') &&
      ((name[0] >= Char('A') && name[0] <= Char('Z')) || (name[0] >= Char('a') && name[0] <= Char('z'))))
    name.remove_prefix(2);
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == Char('\\') || name[i] == Char('/')) {
      name.remove_prefix(i + 1);
      break;
    }
  }
  const auto dot = name.rfind(Char('.'));
  if (dot == std::basic_string_view<Char>::npos) return {};
  return name.substr(dot + 1);
}

}  // namespace file_name_detail

// What follows the last dot of the name's last part (after a drive "X:" and
// the last '\' or '/'), case kept; empty when that part has no dot.
inline std::string_view ExtensionOf(std::string_view name) { return file_name_detail::ExtensionOf(name); }
inline std::u16string_view ExtensionOf(std::u16string_view name) { return file_name_detail::ExtensionOf(name); }

}  // namespace platform
