/*
 * Loads the engine module and the modules in the "Codecs" and "Formats" folders, records the coder
 * methods and archive formats they export, and creates handlers and coders from those records.
 * LoadEnginesFrom passes each file to AddModule, which puts the module in modules_ and has
 * ReadModuleMethods and ReadModuleFormats append entries that name it by index. CreateArchive and
 * the ICompressCodecsInfo methods follow that index back to the module's functions, so a module
 * must keep its position while an entry refers to it. Loading changes the vectors without a lock
 * and has to be finished before threads share the table.
 */
#include "engine/codecs.h"

#include "engine/com_boundary.h"
#include "engine/prop_variant.h"
#include "platform/abi.h"
#include "platform/files.h"
#include "platform/text.h"

namespace engine {

namespace {

// A path whose status cannot be read counts as neither a file nor a folder, so IsFile and IsFolder
// can both be false for it.
bool IsFile(const std::string& path) {
  platform::FileStatus status;
  return platform::QueryFileStatus(path, &status) && !status.isDirectory();
}

bool IsFolder(const std::string& path) {
  platform::FileStatus status;
  return platform::QueryFileStatus(path, &status) && status.isDirectory();
}

// Empty text stays empty, because a separator alone would name the root folder.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != platform::kPathSeparator) folder += platform::kPathSeparator;
  return folder;
}

// A class identity travels as a VT_BSTR of 16 bytes; VT_EMPTY means none.
HRESULT ReadClassId(const PropValue& value, GUID* id, bool* present) {
  // A method may have only an encoder or only a decoder, so an empty value is a valid answer; `id`
  // is then left as it was.
  if (value.type() == VT_EMPTY) {
    *present = false;
    return S_OK;
  }
  if (value.type() != VT_BSTR) return E_FAIL;
  const std::vector<std::uint8_t> bytes = BinaryBytes(value);
  // A shorter value would make the memcpy read past its end; of a longer one only the first 16
  // bytes are used.
  if (bytes.size() < sizeof(GUID)) return E_FAIL;
  std::memcpy(id, bytes.data(), sizeof(GUID));
  *present = true;
  return S_OK;
}

// Runs of spaces, also at either end, give no empty pieces: " gz  tgz " gives "gz" and "tgz".
// PairExtensions matches two lists by position and relies on this.
std::vector<std::u16string> SplitAtSpaces(std::u16string_view text) {
  std::vector<std::u16string> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == u' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != u' ') ++i;
    if (i > start) pieces.emplace_back(text.substr(start, i - start));
  }
  return pieces;
}

}  // namespace

// The format's extensions are held without a dot, so "iso" can match where ".iso" cannot.
bool HasExtension(const CArcInfoEx& format, std::u16string_view extension) {
  for (const CArcExtInfo& ext : format.extensions)
    if (platform::EqualNoCaseAscii(ext.ext, extension)) return true;
  return false;
}

std::vector<CArcExtInfo> PairExtensions(std::u16string_view extensions, std::u16string_view additional) {
  const auto exts = SplitAtSpaces(extensions);
  const auto adds = SplitAtSpaces(additional);
  std::vector<CArcExtInfo> pairs;
  for (std::size_t i = 0; i < exts.size(); ++i) {
    CArcExtInfo pair{exts[i], {}};
    // Pairs by position, with "*" standing for no added extension: "gz tgz" with "* .tar" gives gz
    // with nothing and tgz with ".tar". A second list that is too short leaves the rest empty, and
    // surplus entries are ignored.
    if (i < adds.size() && adds[i] != u"*") pair.addExt = adds[i];
    pairs.push_back(pair);
  }
  return pairs;
}

bool ReadEnginePathFromRegistry(platform::RegistryRoot root, std::string* path) {
  std::string text;
  if (!platform::ReadRegistryText(root, "Software\\7-zip", "Path", &text)) return false;
  *path = EngineFolderFromPathText(text);
  return true;
}

std::string EngineFolderFromPathText(std::string text) { return WithSeparator(std::move(text)); }

std::string GetEngineFolderFor(const std::string& moduleFolder) {
  // The names are appended directly, so moduleFolder must end with a separator or be empty. An
  // engine beside the module wins over the registry, and the current user's entry over the
  // machine's.
  if (IsFile(moduleFolder + platform::kEngineModuleName) || IsFolder(moduleFolder + "Codecs") ||
      IsFolder(moduleFolder + "Formats")) {
    return moduleFolder;
  }
  std::string path;
  if (ReadEnginePathFromRegistry(platform::RegistryRoot::CurrentUser, &path)) return path;
  if (ReadEnginePathFromRegistry(platform::RegistryRoot::LocalMachine, &path)) return path;
  return moduleFolder;
}

std::string GetEngineFolder() {
  const std::string self = platform::ModuleFileName();
  const auto cut = self.find_last_of(platform::kPathSeparator);
  // The + 1 keeps the separator, which GetEngineFolderFor needs: "/opt/x/mod.so" gives "/opt/x/".
  return GetEngineFolderFor(cut == std::string::npos ? std::string() : self.substr(0, cut + 1));
}

CCodecs::~CCodecs() = default;

HRESULT CCodecs::LoadEngines() { return LoadEnginesFrom(GetEngineFolder()); }

ComPtr<CCodecs> LoadCodecs() {
  ComPtr<CCodecs> table(new CCodecs);
  // A failed load still hands back the table, with whatever entries were read before the failure.
  table->LoadEngines();
  return table;
}

HRESULT CCodecs::LoadEnginesFrom(const std::string& folder) {
  // modules_ is not cleared: handlers made from an earlier load still run code in those modules.
  // New modules go behind the old ones, and their entries take the higher indexes.
  formats_.clear();
  methods_.clear();
  // The main engine comes first, so its formats precede those of the add-on folders and win in
  // FindFormatByName when names are equal. A missing engine file gives S_OK, and the folders are
  // still read.
  HRESULT result = AddModule(folder + platform::kEngineModuleName);
  if (result != S_OK) return result;
  result = AddModulesInFolder(folder + "Codecs" + platform::kPathSeparator);
  if (result != S_OK) return result;
  return AddModulesInFolder(folder + "Formats" + platform::kPathSeparator);
}

HRESULT CCodecs::AddModulesInFolder(const std::string& folder) {
  for (const std::string& name : platform::ListFolderFiles(folder)) {
    // Files that are no engine modules give S_OK and are passed over; a module that fails while
    // being read ends the whole load.
    const HRESULT result = AddModule(folder + name);
    if (result != S_OK) return result;
  }
  return S_OK;
}

HRESULT CCodecs::AddModule(const std::string& path) {
  // A file that fails this probe is never passed to Load. Failing the probe, failing to load and
  // having no CreateObject all mean "not an engine module", which is no error.
  if (!platform::Library::ProbeAsData(path)) return S_OK;
  auto lib = std::make_unique<CCodecLib>();
  if (!lib->module.Load(path)) return S_OK;
  lib->createObject = reinterpret_cast<CreateObjectFn>(lib->module.Symbol("CreateObject"));
  if (lib->createObject == nullptr) return S_OK;
  // The module must be in the vector before the two readers run, since they find it by its index.
  modules_.push_back(std::move(lib));
  const int index = static_cast<int>(modules_.size()) - 1;

  const std::size_t methodsBefore = methods_.size();
  HRESULT result = ReadModuleMethods(index);
  // Counted even when the read failed: methods added before the error already refer to this
  // module.
  bool used = methods_.size() != methodsBefore;
  if (result == S_OK) {
    const std::size_t formatsBefore = formats_.size();
    result = ReadModuleFormats(index);
    used = used || formats_.size() != formatsBefore;
  }
  // Removes a module that gave no entry. It is still the last element, so no other index shifts;
  // with even one entry left behind, the pop would leave that entry pointing at nothing.
  if (!used) modules_.pop_back();
  return result;
}

HRESULT CCodecs::ReadModuleMethods(int moduleIndex) {
  CCodecLib& lib = *modules_[static_cast<std::size_t>(moduleIndex)];
  lib.getMethodProperty = reinterpret_cast<GetMethodPropertyFn>(lib.module.Symbol("GetMethodProperty"));
  // Without this export the module offers no methods, which is normal for one that has only
  // formats.
  if (lib.getMethodProperty == nullptr) return S_OK;
  // A module without GetNumberOfMethods is taken to have exactly one.
  UInt32 count = 1;
  if (auto getCount = reinterpret_cast<GetNumberFn>(lib.module.Symbol("GetNumberOfMethods"))) {
    const HRESULT result = getCount(&count);
    if (result != S_OK) return result;
  }
  for (UInt32 i = 0; i < count; ++i) {
    CDllCodecInfo info;
    info.moduleIndex = moduleIndex;
    // This is the method's number within its own module, not its position in methods_, which is
    // the index the engine uses.
    info.methodIndex = i;
    PropValue value;
    HRESULT result = lib.getMethodProperty(i, kMethodEncoder, value.Receive());
    if (result == S_OK) result = ReadClassId(value, &info.encoderId, &info.hasEncoder);
    if (result != S_OK) return result;
    result = lib.getMethodProperty(i, kMethodDecoder, value.Receive());
    if (result == S_OK) result = ReadClassId(value, &info.decoderId, &info.hasDecoder);
    if (result != S_OK) return result;
    // Added only after both class identities were read, so an error never leaves a half-filled
    // entry in the table.
    methods_.push_back(info);
  }
  return S_OK;
}

HRESULT CCodecs::ReadModuleFormats(int moduleIndex) {
  CCodecLib& lib = *modules_[static_cast<std::size_t>(moduleIndex)];
  auto getProperty2 = reinterpret_cast<GetHandlerProperty2Fn>(lib.module.Symbol("GetHandlerProperty2"));
  auto getProperty = reinterpret_cast<GetHandlerPropertyFn>(lib.module.Symbol("GetHandlerProperty"));
  if (getProperty2 == nullptr && getProperty == nullptr) return S_OK;
  UInt32 count = 1;
  if (auto getCount = reinterpret_cast<GetNumberFn>(lib.module.Symbol("GetNumberOfFormats"))) {
    const HRESULT result = getCount(&count);
    if (result != S_OK) return result;
  }
  // GetHandlerProperty takes no format index, so a module with only that function can describe one
  // format; a higher count would list the same one again.
  if (getProperty2 == nullptr) count = 1;
  auto read = [&](UInt32 index, PROPID id, PropValue* value) {
    return getProperty2 != nullptr ? getProperty2(index, id, value->Receive()) : getProperty(id, value->Receive());
  };
  for (UInt32 i = 0; i < count; ++i) {
    CArcInfoEx format;
    format.moduleIndex = moduleIndex;
    format.formatIndex = i;
    PropValue value;
    HRESULT result = read(i, kFormatName, &value);
    if (result == S_OK) result = ReadText(value, &format.name);
    if (result != S_OK) return result;

    // A format without a usable class identity could not be created later, so it is skipped and
    // the rest are still read. A failure to read the name or the extensions ends the load instead.
    if (read(i, kFormatClassId, &value) != S_OK || value.type() != VT_BSTR) continue;
    const std::vector<std::uint8_t> id = BinaryBytes(value);
    if (id.size() < sizeof(GUID)) continue;
    std::memcpy(&format.classId, id.data(), sizeof(GUID));

    std::u16string extensions, additional;
    result = read(i, kFormatExtension, &value);
    if (result == S_OK) result = ReadText(value, &extensions);
    if (result != S_OK) return result;
    result = read(i, kFormatAddExtension, &value);
    if (result == S_OK) result = ReadText(value, &additional);
    if (result != S_OK) return result;
    format.extensions = PairExtensions(extensions, additional);

    // keepName is asked only of formats that can update; for the others it stays false.
    if (read(i, kFormatUpdate, &value) == S_OK && ReadBool(value, &format.canUpdate) == S_OK && format.canUpdate) {
      if (read(i, kFormatKeepName, &value) == S_OK) ReadBool(value, &format.keepName);
    }
    // Signature and flags are optional: a failed read or another value type leaves them empty or
    // 0, and the format is still added.
    if (read(i, kFormatSignature, &value) == S_OK && value.type() == VT_BSTR) format.signature = BinaryBytes(value);
    if (read(i, kFormatFlags, &value) == S_OK && value.type() == VT_UI4) format.flags = value.raw().ulVal;
    formats_.push_back(std::move(format));
  }
  return S_OK;
}

// Gives the position in formats_ of the first match in load order, ignoring the case of ASCII
// letters, or -1 when there is none.
int CCodecs::FindFormatByName(std::u16string_view name) const {
  for (std::size_t i = 0; i < formats_.size(); ++i) {
    if (platform::EqualNoCaseAscii(formats_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

HRESULT CCodecs::CreateArchive(const CArcInfoEx& format, ComPtr<IInArchive>* archive) const {
  const CCodecLib& lib = *modules_[static_cast<std::size_t>(format.moduleIndex)];
  void* object = nullptr;
  const HRESULT result = lib.createObject(&format.classId, &IID_IInArchive, &object);
  *archive = ComPtr<IInArchive>();
  // The cast from void* is valid because the object was requested as IID_IInArchive. By the COM
  // rule it arrives with a reference already counted for the caller, so it is stored through
  // Receive. On failure the caller's pointer is left empty.
  if (result == S_OK && object != nullptr) *archive->Receive() = static_cast<IInArchive*>(object);
  return result;
}

HRESULT TAVU_STDCALL CCodecs::QueryInterface(const GUID& iid, void** object) noexcept {
  return Offer(iid == IID_IUnknown ? this : nullptr, object);
}

HRESULT TAVU_STDCALL CCodecs::GetNumMethods(UInt32* count) noexcept {
  *count = static_cast<UInt32>(methods_.size());
  return S_OK;
}

HRESULT TAVU_STDCALL CCodecs::GetProperty(UInt32 index, PROPID propId, PROPVARIANT* value) noexcept {
  return Guarded([&] {
    // `index` runs over the methods of all modules together. If the first module gave 20 methods
    // and the second follows, index 21 is method 1 of the second, and methodIndex holds that 1.
    if (index >= methods_.size()) return E_INVALIDARG;
    const CDllCodecInfo& method = methods_[index];
    // The two "is assigned" questions are answered from what ReadModuleMethods recorded; other
    // properties go to the module under its own method number.
    if (propId == kMethodDecoderIsAssigned) {
      PropValue::SetBool(value, method.hasDecoder);
      return S_OK;
    }
    if (propId == kMethodEncoderIsAssigned) {
      PropValue::SetBool(value, method.hasEncoder);
      return S_OK;
    }
    const CCodecLib& lib = *modules_[static_cast<std::size_t>(method.moduleIndex)];
    if (lib.getMethodProperty == nullptr) return E_NOTIMPL;
    return lib.getMethodProperty(method.methodIndex, propId, value);
  });
}

HRESULT TAVU_STDCALL CCodecs::CreateDecoder(UInt32 index, const GUID* iid, void** coder) noexcept {
  // "Nothing created" must read as a null coder, whatever the caller left there.
  *coder = nullptr;
  return Guarded([&] {
    if (index >= methods_.size()) return E_INVALIDARG;
    const CDllCodecInfo& method = methods_[index];
    // A method without a decoder is no error: the result is S_OK with a null coder, so a caller
    // has to test the pointer as well as the result.
    if (!method.hasDecoder) return S_OK;
    return modules_[static_cast<std::size_t>(method.moduleIndex)]->createObject(&method.decoderId, iid, coder);
  });
}

// Mirrors CreateDecoder with the encoder's identity, including S_OK with a null coder when the
// method cannot encode.
HRESULT TAVU_STDCALL CCodecs::CreateEncoder(UInt32 index, const GUID* iid, void** coder) noexcept {
  // "Nothing created" must read as a null coder, whatever the caller left there.
  *coder = nullptr;
  return Guarded([&] {
    if (index >= methods_.size()) return E_INVALIDARG;
    const CDllCodecInfo& method = methods_[index];
    if (!method.hasEncoder) return S_OK;
    return modules_[static_cast<std::size_t>(method.moduleIndex)]->createObject(&method.encoderId, iid, coder);
  });
}

}  // namespace engine
