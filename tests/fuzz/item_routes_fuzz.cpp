// libFuzzer target: the fuzzer's bytes written to a file, listed by name, and
// the first items asked for by every route (tests/fuzz/fuzz_routes.h). Each
// input gets a file name never used before, so the listing cache, the kept
// archives and the solid cache meet every input as a new archive; the
// name's extension follows the signature, as a user's files have.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/fuzz_routes.h"

namespace {

const char* ExtensionOf(const std::uint8_t* data, std::size_t size) {
  static const struct {
    const char* bytes;
    std::size_t length;
    const char* extension;
  } kSignatures[] = {{"7z\xBC\xAF\x27\x1C", 6, "7z"}, {"PK", 2, "zip"},     {"Rar!", 4, "rar"},
                     {"\x1F\x8B", 2, "gz"},          {"BZh", 3, "bz2"},    {"\xFD" "7zXZ", 5, "xz"},
                     {"MSCF", 4, "cab"},             {"\x60\xEA", 2, "arj"}, {"!<arch>", 7, "a"},
                     {"\x28\xB5\x2F\xFD", 4, "zst"}};
  for (const auto& s : kSignatures)
    if (size >= s.length && std::memcmp(data, s.bytes, s.length) == 0) return s.extension;
  if (size >= 262 && std::memcmp(data + 257, "ustar", 5) == 0) return "tar";
  if (size >= 5 && std::memcmp(data + 2, "-lh", 3) == 0) return "lzh";
  return "bin";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_host::MakePrivateFolder();
  fuzz_host::Module();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static unsigned long inputs = 0;
  const std::filesystem::path archive =
      fuzz_host::Folder() / ("input" + std::to_string(++inputs) + "." + ExtensionOf(data, size));
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  fuzz_routes::ItemRoutes(fuzz_host::Module(), archive.string(), fuzz_host::Folder(),
                          fuzz_routes::CrcIsOfTheBytes(data, size), fuzz_host::Abort);
  std::error_code ignored;
  std::filesystem::remove(archive, ignored);
  return 0;
}
