/*
 * Loads modules at run time and finds the file path of a loaded one. A Library holds at most one
 * loader reference: Load takes it, Symbol and FileName work through it, and the destructor, a move
 * assignment or the next Load gives it back.
 */
#include "platform/library.h"

#include <windows.h>

#include <utility>

namespace platform {

const char kEngineModuleName[] = "7z.dll";

namespace {

HMODULE AsModule(void* handle) { return static_cast<HMODULE>(handle); }

std::string FileNameOf(HMODULE module) {
  char name[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(module, name, MAX_PATH);
  // A path too long is cut and reported as MAX_PATH (260), so 260 gives an empty string while 259
  // characters still fit.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::string(name, length);
}

}  // namespace

// The module that holds this code: the plug-in inside a host, the program
// itself when the code is linked into one.
std::string ModuleFileName() {
  HMODULE self = nullptr;
  // This function's own address picks the module; the count stays unchanged, so self needs no
  // FreeLibrary.
  if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&ModuleFileName), &self)) {
    return {};
  }
  return FileNameOf(self);
}

Library::~Library() {
  if (handle_ != nullptr) ::FreeLibrary(AsModule(handle_));
}

Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::FreeLibrary(AsModule(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool Library::Load(const std::string& path) {
  // The old module goes first: a failed load leaves the object empty.
  if (handle_ != nullptr) ::FreeLibrary(AsModule(std::exchange(handle_, nullptr)));
  handle_ = ::LoadLibraryA(path.c_str());
  return handle_ != nullptr;
}

bool Library::LoadByName(const std::string& name) { return Load(name); }

void* Library::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(AsModule(handle_), name));
}

std::string Library::FileName() const { return handle_ == nullptr ? std::string() : FileNameOf(AsModule(handle_)); }

bool Library::ProbeAsData(const std::string& path) {
  const HMODULE image = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (image == nullptr) return false;
  ::FreeLibrary(image);
  return true;
}

}  // namespace platform
