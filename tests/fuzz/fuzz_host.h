// What every harness that loads the module does first: a private folder for
// the module's settings, cache and temporary files (each fuzzing process has
// its own, removed at exit), settings that make every route reachable on
// small inputs, and the module loaded by path as a host loads it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "tools/plugin_api.h"

// The engine sizes some of its buffers from what an archive claims and counts
// on operator new throwing std::bad_alloc for an impossible size (it turns
// that into E_OUTOFMEMORY). AddressSanitizer's own operator new reports
// such a request as a fault instead, so the harness gives the process the
// standard behaviour on top of the sanitizer's malloc, which returns null
// for it (allocator_may_return_null below).
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:alloc_dealloc_mismatch=0"; }

namespace fuzz_host {

inline std::filesystem::path& Folder() {
  static std::filesystem::path folder;
  return folder;
}

inline void RemoveFolder() {
  std::error_code ignored;
  if (!Folder().empty()) std::filesystem::remove_all(Folder(), ignored);
}

// A folder of this process's own below $TAVU_FUZZ_SCRATCH (or /tmp), with
// the module's per-user settings: a memory tier of 1 MB, so that items pass
// to the disk tier at once, and a small disk tier in the private folder.
inline void MakePrivateFolder() {
  const char* base = std::getenv("TAVU_FUZZ_SCRATCH");
  std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/tavu-fuzz.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  Folder() = pattern;
  std::atexit(RemoveFolder);
  const std::filesystem::path config = Folder() / "config", cache = Folder() / "cache", tmp = Folder() / "tmp";
  std::filesystem::create_directories(config / "tavu");
  std::filesystem::create_directories(tmp);
  std::ofstream(config / "tavu/tavu_s.spi.ini") << "[tavu_s]\nmemory=1\npurge_memory=1\ndisk=32\npurge_disk=8\n"
                                                   "lookahead=-1\nsolid7z=1\nsolidrar=1\nfolder="
                                                << (cache / "disk").string() << "\n";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", tmp.c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
}

#ifdef TAVU_FUZZ_MODULE_PATH
// The module under test: $TAVU_FUZZ_MODULE, or the one built beside the
// harness.
inline host::Plugin& Module() {
  static host::Plugin* plugin = [] {
    const char* path = std::getenv("TAVU_FUZZ_MODULE");
    if (path == nullptr || *path == 0) path = TAVU_FUZZ_MODULE_PATH;
    auto* p = new host::Plugin;
    if (!p->Load(path)) {
      std::fprintf(stderr, "cannot load %s\n", path);
      std::abort();
    }
    return p;
  }();
  return *plugin;
}
#endif

// A finding: said, then the process aborts so that the fuzzer keeps the input.
inline void Abort(const std::string& what) {
  std::fprintf(stderr, "tavu_s finding: %s\n", what.c_str());
  std::abort();
}

}  // namespace fuzz_host
