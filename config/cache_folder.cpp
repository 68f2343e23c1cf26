#include "config/cache_folder.h"

#include <stdexcept>

#include "platform/files.h"
#include "platform/text.h"

namespace config {

std::string FolderWithSeparator(std::string folder) {
  bool endsWithSeparator = false;
  try {
    const std::u16string wide = platform::ToUtf16(folder, platform::CodePage::Ansi);
    endsWithSeparator = !wide.empty() && wide.back() == static_cast<char16_t>(platform::kPathSeparator);
  } catch (const std::runtime_error&) {
    // Not text of the code page: judged by its last byte.
    endsWithSeparator = !folder.empty() && folder.back() == platform::kPathSeparator;
  }
  if (!endsWithSeparator) folder += platform::kPathSeparator;
  return folder;
}

}  // namespace config
