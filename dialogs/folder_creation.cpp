#include "dialogs/folder_creation.h"

#include <stdexcept>
#include <vector>

#include "platform/abi.h"
#include "platform/files.h"
#include "platform/text.h"

namespace dialogs {

namespace {

// Byte offsets of the path separators. The text is split as characters of
// the ANSI code page, so that a trail byte equal to '\' is no separator;
// text that is not valid in the code page is split byte by byte.
std::vector<std::size_t> SeparatorOffsets(const std::string& path) {
  const char separator = platform::kPathSeparator;
  std::vector<std::size_t> offsets;
  try {
    const std::u16string wide = platform::ToUtf16(path, platform::CodePage::Ansi);
    if (platform::FromUtf16(wide, platform::CodePage::Ansi) == path) {
      for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] != static_cast<char16_t>(separator)) continue;
        offsets.push_back(platform::FromUtf16(wide.substr(0, i), platform::CodePage::Ansi).size());
      }
      return offsets;
    }
  } catch (const std::runtime_error&) {
    // Judged byte by byte below.
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == separator) offsets.push_back(i);
  }
  return offsets;
}

bool IsRoot(const std::string& path) {
  if constexpr (kTargetWindows) return path.size() == 3 && path[1] == ':';
  return path == "/";
}

bool IsFolder(const std::string& path) {
  platform::FileStatus status;
  return platform::QueryFileStatus(path, &status) && status.isDirectory();
}

// One level of the walk down: made now, or made meanwhile by someone else.
bool MakeLevel(const std::string& path) {
  switch (platform::CreateOneFolder(path)) {
    case platform::FolderCreation::Created: return true;
    case platform::FolderCreation::AlreadyExists: return IsFolder(path);
    case platform::FolderCreation::Failed: break;
  }
  return false;
}

}  // namespace

bool CreateFolderWithParents(const std::string& folder) {
  std::string path = folder;
  std::vector<std::size_t> separators = SeparatorOffsets(path);
  if (!separators.empty() && separators.back() + 1 == path.size()) {
    if (IsRoot(path)) return true;
    path.pop_back();
    separators.pop_back();
  }

  // Walk up: `level` is the length of the part tried.
  std::size_t level = path.size();
  std::size_t below = separators.size();  // separators before `level`
  for (;;) {
    const std::string part = path.substr(0, level);
    const platform::FolderCreation made = platform::CreateOneFolder(part);
    if (made == platform::FolderCreation::Created) break;
    if (made == platform::FolderCreation::AlreadyExists) {
      // A name taken by a file, or by something that is not there when
      // looked at (a dangling link): no folder can be had at this level.
      if (!IsFolder(part)) return false;
      break;
    }
    if (below == 0) return false;
    const std::size_t cut = separators[--below];
    if (cut == 0) return false;
    if (kTargetWindows && path[cut - 1] == ':') return false;
    level = cut;
  }

  // Walk down from the level that exists to the whole path.
  for (std::size_t i = below + (level < path.size() ? 1 : 0); i < separators.size(); ++i) {
    if (!MakeLevel(path.substr(0, separators[i]))) return false;
  }
  return level == path.size() || MakeLevel(path);
}

}  // namespace dialogs
