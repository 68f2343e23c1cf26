// Loading other modules (the engine) and naming this one.
#pragma once

#include <string>

namespace platform {

// The engine module's file name on this target: "7z.dll" or "7z.so".
extern const char kEngineModuleName[];

// The full path of this module's own file (ANSI text).
std::string ModuleFileName();

// A loaded library, freed when the object goes.
class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads by full path; false when the file is not a loadable library.
  bool Load(const std::string& path);
  // Loads by bare name through the system's library search.
  bool LoadByName(const std::string& name);
  void* Symbol(const char* name) const;
  std::string FileName() const;  // the file the library was loaded from
  bool isLoaded() const { return handle_ != nullptr; }

  // Whether the file could be mapped as a library image (LoadLibraryEx with
  // LOAD_LIBRARY_AS_DATAFILE on Windows, an ELF shared object on Linux),
  // without running any of its code.
  static bool ProbeAsData(const std::string& path);

 private:
  void* handle_ = nullptr;
};

}  // namespace platform
