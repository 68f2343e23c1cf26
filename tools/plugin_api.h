// What a host knows of an archive plug-in: its records, the signatures of
// its exports, and how to find them in a loaded module.
#pragma once

#include <cstdint>

#include "platform/abi.h"
#include "platform/library.h"
#include "plugin/host_types.h"

namespace host {

// The records and callback types are the module's own: one definition of
// the pointer-sized form for every target.
using HLOCAL = void*;
using plugin::fileInfo;
using plugin::fileInfoW;
using plugin::ProgressCallback;
using plugin::SolidDataCallback;

struct Plugin {
  platform::Library module;
  int(TAVU_STDCALL* getPluginInfo)(int, char*, int) = nullptr;
  int(TAVU_STDCALL* isSupported)(const char*, std::uintptr_t) = nullptr;
  int(TAVU_STDCALL* isSupportedW)(const char16_t*, std::uintptr_t) = nullptr;
  int(TAVU_STDCALL* getArchiveInfo)(const char*, HostLong, std::uint32_t, HLOCAL*) = nullptr;
  int(TAVU_STDCALL* getArchiveInfoW)(const char16_t*, HostLong, std::uint32_t, HLOCAL*) = nullptr;
  int(TAVU_STDCALL* getFileInfo)(const char*, HostLong, const char*, std::uint32_t, fileInfo*) = nullptr;
  int(TAVU_STDCALL* getFileInfoW)(const char16_t*, HostLong, const char16_t*, std::uint32_t,
                                  fileInfoW*) = nullptr;
  int(TAVU_STDCALL* getFile)(const char*, HostLong, void*, std::uint32_t, ProgressCallback, HostLong) = nullptr;
  int(TAVU_STDCALL* getFileW)(const char16_t*, HostLong, void*, std::uint32_t, ProgressCallback,
                              HostLong) = nullptr;
  int(TAVU_STDCALL* configurationDlg)(void*, int) = nullptr;
  int(TAVU_STDCALL* extractSolidArchive)(const char16_t*, SolidDataCallback) = nullptr;

  // Loads the module and looks every export up by name; false when the
  // module cannot be loaded or lacks one of the listing exports.
  bool Load(const char* path) {
    if (!module.Load(path)) return false;
    Find(getPluginInfo, "GetPluginInfo");
    Find(isSupported, "IsSupported");
    Find(isSupportedW, "IsSupportedW");
    Find(getArchiveInfo, "GetArchiveInfo");
    Find(getArchiveInfoW, "GetArchiveInfoW");
    Find(getFileInfo, "GetFileInfo");
    Find(getFileInfoW, "GetFileInfoW");
    Find(getFile, "GetFile");
    Find(getFileW, "GetFileW");
    Find(configurationDlg, "ConfigurationDlg");
    Find(extractSolidArchive, "ExtractSolidArchive");
    return getArchiveInfo != nullptr && getArchiveInfoW != nullptr;
  }

 private:
  template <class F>
  void Find(F& function, const char* name) {
    function = reinterpret_cast<F>(module.Symbol(name));
  }
};

inline const char* CodeInWords(int code) {
  switch (code) {
    case 0: return "success";
    case -1: return "not implemented";
    case 1: return "stopped by the callback";
    case 2: return "unknown format";
    case 3: return "data error";
    case 4: return "memory cannot be allocated";
    case 5: return "memory error";
    case 6: return "file read error";
    case 7: return "window error";
    case 8: return "internal error";
    case 9: return "output file not created";
    default: return "unknown code";
  }
}

}  // namespace host
