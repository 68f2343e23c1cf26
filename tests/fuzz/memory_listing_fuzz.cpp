// libFuzzer target: the fuzzer's bytes as an archive image in memory, listed
// through GetArchiveInfo, GetArchiveInfoW and GetFileInfo with input kind 1.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/fuzz_routes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_host::MakePrivateFolder();
  fuzz_host::Module();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_routes::ListFromMemory(fuzz_host::Module(), data, size, fuzz_host::Abort);
  return 0;
}
