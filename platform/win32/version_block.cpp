#include "platform/version_block.h"

#include <windows.h>

#include <cstring>

namespace platform {

bool LoadVersionBlock(const std::string& path, VersionBlock* block) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<std::uint8_t> data(size);
  if (!::GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return false;
  block->data = std::move(data);
  return true;
}

namespace {

// VerQueryValueA may convert text inside the block it is given, so every
// query works on its own copy and the caller's block stays as loaded.
bool Query(const VersionBlock& block, const std::string& subBlock, std::vector<std::uint8_t>* copy, void** value,
           UINT* length) {
  if (block.data.empty()) return false;
  *copy = block.data;
  return ::VerQueryValueA(copy->data(), subBlock.c_str(), value, length) && *value != nullptr;
}

}  // namespace

std::vector<std::uint32_t> VersionTranslations(const VersionBlock& block) {
  std::vector<std::uint8_t> copy;
  void* value = nullptr;
  UINT length = 0;
  if (!Query(block, "\\VarFileInfo\\Translation", &copy, &value, &length)) return {};
  // Pairs of 16-bit words, language then code page: one 32-bit value each,
  // the language in the low word.
  std::vector<std::uint32_t> pairs(length / sizeof(std::uint32_t));
  if (!pairs.empty()) std::memcpy(pairs.data(), value, pairs.size() * sizeof(std::uint32_t));
  return pairs;
}

bool VersionText(const VersionBlock& block, const std::string& subBlock, std::string* text) {
  std::vector<std::uint8_t> copy;
  void* value = nullptr;
  UINT length = 0;
  if (!Query(block, subBlock, &copy, &value, &length)) return false;
  const auto* chars = static_cast<const char*>(value);
  // The length counts characters and may include the terminator.
  text->assign(chars, ::strnlen(chars, length));
  return true;
}

}  // namespace platform
