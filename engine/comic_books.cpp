/*
 * One constant table drives both lookups: from an extension to its format's, and from the engine's
 * formats to the comic-book extensions they support.
 */
#include "engine/comic_books.h"

#include <utility>

#include "platform/text.h"

namespace engine {

namespace {

// Each comic-book extension and the extension of the format it stands for.
constexpr std::pair<std::u16string_view, std::u16string_view> kComicBooks[] = {
    {u"cb7", u"7z"}, {u"cba", u"ace"}, {u"cbr", u"rar"}, {u"cbt", u"tar"}, {u"cbz", u"zip"},
};

bool SomeFormatHas(const CCodecs& codecs, std::u16string_view extension) {
  for (const CArcInfoEx& format : codecs.formats())
    if (HasExtension(format, extension)) return true;
  return false;
}

}  // namespace

std::u16string_view FormatExtensionFor(std::u16string_view extension) {
  for (const auto& [comic, format] : kComicBooks)
    if (platform::EqualNoCaseAscii(comic, extension)) return format;
  // This view still points at the caller's text and must not outlive it; a match returns a lasting
  // literal.
  return extension;
}

std::vector<std::u16string> ComicBookExtensions(const CCodecs& codecs) {
  std::vector<std::u16string> extensions;
  // With no formats in the codec table, no row passes and the list is empty.
  for (const auto& [comic, format] : kComicBooks)
    if (SomeFormatHas(codecs, format)) extensions.emplace_back(comic);
  return extensions;
}

}  // namespace engine
