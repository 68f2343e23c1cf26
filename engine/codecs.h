// The table of loaded engine modules with the archive formats and coder
// methods they offer. The module loads one table and shares it between its
// requests (the composition root loads it); the engine reaches coders of other modules
// through it, as its ICompressCodecsInfo.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/com.h"
#include "engine/engine_abi.h"
#include "platform/library.h"
#include "platform/registry.h"

namespace engine {

struct CCodecLib {
  platform::Library module;
  GetMethodPropertyFn getMethodProperty = nullptr;
  CreateObjectFn createObject = nullptr;
};

struct CDllCodecInfo {
  GUID encoderId{};
  GUID decoderId{};
  bool hasEncoder = false;
  bool hasDecoder = false;
  int moduleIndex = 0;
  std::uint32_t methodIndex = 0;
};

struct CArcExtInfo {
  std::u16string ext;     // without the dot
  std::u16string addExt;  // possibly empty
};
inline bool operator==(const CArcExtInfo& a, const CArcExtInfo& b) { return a.ext == b.ext && a.addExt == b.addExt; }

struct CArcInfoEx {
  int moduleIndex = 0;
  std::uint32_t formatIndex = 0;
  GUID classId{};
  bool canUpdate = false;
  bool keepName = false;
  std::u16string name;
  std::vector<CArcExtInfo> extensions;
  std::vector<std::uint8_t> signature;
  std::uint32_t flags = 0;  // the module's format flags; 0 when it gives none
};

class CCodecs final : public ICompressCodecsInfo {
  // Counted atomically, unlike most objects of the engine layer: the
  // module's one table is shared by the requests of every thread and by the
  // extractors, and the engine's handlers take references of their own.
  TAVU_REFCOUNTED_SHARED

 public:

  CCodecs() = default;
  CCodecs(const CCodecs&) = delete;
  CCodecs& operator=(const CCodecs&) = delete;

  // Loads the engine from the engine folder; callers do not need the result:
  // a table without formats simply opens nothing.
  HRESULT LoadEngines();
  // The same from a given folder (ending with the path separator).
  HRESULT LoadEnginesFrom(const std::string& folder);

  int FindFormatByName(std::u16string_view name) const;
  // Creates the archive handler of a format; the format's module must stay
  // loaded for as long as the handler lives.
  HRESULT CreateArchive(const CArcInfoEx& format, ComPtr<IInArchive>* archive) const;

  const std::vector<CArcInfoEx>& formats() const { return formats_; }
  const std::vector<CDllCodecInfo>& methods() const { return methods_; }
  std::size_t moduleCount() const { return modules_.size(); }

  // ICompressCodecsInfo
  HRESULT TAVU_STDCALL QueryInterface(const GUID& iid, void** object) noexcept override;
  HRESULT TAVU_STDCALL GetNumMethods(UInt32* count) noexcept override;
  HRESULT TAVU_STDCALL GetProperty(UInt32 index, PROPID propId, PROPVARIANT* value) noexcept override;
  HRESULT TAVU_STDCALL CreateDecoder(UInt32 index, const GUID* iid, void** coder) noexcept override;
  HRESULT TAVU_STDCALL CreateEncoder(UInt32 index, const GUID* iid, void** coder) noexcept override;

 private:
  ~CCodecs();
  HRESULT AddModule(const std::string& path);
  HRESULT AddModulesInFolder(const std::string& folder);
  HRESULT ReadModuleMethods(int moduleIndex);
  HRESULT ReadModuleFormats(int moduleIndex);

  // Declared in destruction order: formats, then methods, then modules.
  std::vector<std::unique_ptr<CCodecLib>> modules_;
  std::vector<CDllCodecInfo> methods_;
  std::vector<CArcInfoEx> formats_;
};

// A table of the engine folder's modules (LoadEngines), with the caller's
// first reference. The module loads one and keeps it, so that a host walking
// an archive does not have the engine module loaded and relocated for every
// item.
ComPtr<CCodecs> LoadCodecs();

// The folder the engine is loaded from, ending with the path separator (or
// empty): the module's own folder when it holds the engine or a "Codecs" or
// "Formats" folder, else the registry's engine path, else the module's folder.
std::string GetEngineFolder();
std::string GetEngineFolderFor(const std::string& moduleFolder);

// The engine path from the registry under `root`, ending with a separator.
bool ReadEnginePathFromRegistry(platform::RegistryRoot root, std::string* path);
// The folder a registry "Path" text names: a non-empty text gets the path
// separator appended unless it ends with one; empty text stays empty.
std::string EngineFolderFromPathText(std::string text);

// Splits the space-separated extension texts of a format into pairs.
std::vector<CArcExtInfo> PairExtensions(std::u16string_view extensions, std::u16string_view additional);

// Whether the format claims the extension (ASCII letters in any case).
bool HasExtension(const CArcInfoEx& format, std::u16string_view extension);

}  // namespace engine
