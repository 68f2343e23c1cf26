// The cache folder's text as the disk tier holds it: always ending with the
// path separator.
#pragma once

#include <string>

namespace config {

// `folder` with the separator appended unless its last character is one.
// The last character is found by the ANSI code page's rules, so that the
// trail byte of a double-byte character is not taken for a backslash.
std::string FolderWithSeparator(std::string folder);

}  // namespace config
