// The comic-book archives: an archive of pictures under a name of its own
// (x.cbz is a zip, x.cbr a RAR, x.cb7 a 7z, x.cbt a tar, x.cba an ACE
// archive). No format of the engine claims these extensions; the plug-in
// answers for them by default, under the description "Comic book", and
// opens each by the format its extension stands for first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/codecs.h"

namespace engine {

// What the plug-in's filters call these archives.
inline constexpr char kComicBookFormatName[] = "Comic book";

// The extension of the format a comic-book extension stands for ("zip" for
// "cbz", any letter case); the extension itself for any other.
std::u16string_view FormatExtensionFor(std::u16string_view extension);

// The comic-book extensions whose format the engine has (some modules read
// no ACE), in the table's order.
std::vector<std::u16string> ComicBookExtensions(const CCodecs& codecs);

}  // namespace engine
