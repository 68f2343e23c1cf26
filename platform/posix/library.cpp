#include "platform/library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {

const char kEngineModuleName[] = "7z.so";

std::string ModuleFileName() {
  Dl_info info{};
  static const int anchor = 0;
  if (::dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return {};
  std::string name = info.dli_fname;
  if (!name.empty() && name[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) name = std::string(cwd) + "/" + name;
  }
  return name;
}

Library::~Library() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

Library::Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

// RTLD_LOCAL keeps the engine's many exported helpers out of the global
// namespace, so that nothing else in the host binds to them or they to us.
bool Library::Load(const std::string& path) {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

bool Library::LoadByName(const std::string& name) { return Load(name); }

void* Library::Symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

std::string Library::FileName() const {
  if (handle_ == nullptr) return {};
  link_map* map = nullptr;
  if (::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return {};
  return map->l_name;
}

bool Library::ProbeAsData(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char header[18] = {};
  const ssize_t got = ::read(fd, header, sizeof header);
  ::close(fd);
  // An ELF shared object: the magic, then e_type ET_DYN (3) at offset 16.
  return got == static_cast<ssize_t>(sizeof header) && std::memcmp(header, "\x7f" "ELF", 4) == 0 &&
         header[16] == 3 && header[17] == 0;
}

}  // namespace platform
