// The module's eleven exports: the host's door. Each checks its flags, runs
// its body inside the exception barrier and returns a host code; the work is
// done by the pieces named in each body.
#include <cstring>
#include <string>
#include <utility>

#include "dialogs/configuration_dialog.h"
#include "platform/exception_barrier.h"
#include "plugin/deliver_item.h"
#include "plugin/host_types.h"
#include "plugin/listing.h"
#include "plugin/module_objects.h"
#include "plugin/plugin_info.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/module_entry.h"
#include "plugin/whole_archive.h"
#include "solid_cache/cache_keys.h"

using namespace plugin;
using platform::Guarded;

namespace {

// What the first argument of a listing export is: the archive's file name,
// or the address of the archive's whole image in memory, whose length the
// second argument gives. Other input kinds are not served.
enum class Input { FileName, Image, Unsupported };

Input InputOf(std::uint32_t flag) {
  switch (flag & kInputKindMask) {
    case kInputFileName: return Input::FileName;
    case kInputImage: return Input::Image;
    default: return Input::Unsupported;
  }
}

template <class Char>
std::basic_string<Char> TextOf(const Char* text) {
  return text == nullptr ? std::basic_string<Char>() : std::basic_string<Char>(text);
}

// The output file of file mode: the folder, a separator, the item's last
// name part. The separator is added even when the folder ends with one.
template <class Char, class Record>
std::basic_string<Char> OutputFileName(const Char* dest, const Record& record) {
  std::basic_string<Char> name = TextOf(dest);
  name += static_cast<Char>(platform::kPathSeparator);
  name.append(record.filename, FieldLength(record.filename));
  return name;
}

// File mode with an empty folder name: the output would be the separator
// and the item's name, a file at the root.
template <class Char>
bool NamesNoFolder(const void* dest, std::uint32_t flag) {
  return (flag & kOutputKindMask) == 0 && *static_cast<const Char*>(dest) == 0;
}

// The request as the rooms below take it: the path as the host wrote it and
// in UTF-16, converted here, once.
solid_cache::ItemRequest RequestFor(const char* source) {
  solid_cache::ItemRequest request;
  request.hostPath = TextOf(source);
  request.path = platform::ToUtf16(request.hostPath, platform::CodePage::Ansi);
  return request;
}

solid_cache::ItemRequest RequestFor(const char16_t* source) {
  solid_cache::ItemRequest request;
  request.path = TextOf(source);
  request.hostPath = solid_cache::CacheNameOf(request.path);
  return request;
}

template <class Char, class Record>
int GetFileBody(const Char* source, HostLong position, void* dest, std::uint32_t flag) {
  solid_cache::ItemRequest request = RequestFor(source);
  RequestedItem<Char> requested;
  requested.position = static_cast<HostULong>(position);
  Record record{};
  platform::FileIdentity hostsRecords;
  const int code = RequestItemRecord(TextOf(source), requested, &record, &hostsRecords);
  if (code != kSuccess) return code;
  request.index = static_cast<std::uint32_t>(record.position);
  Destination<Char> destination;
  if ((flag & kOutputKindMask) != 0) {
    destination.memory = static_cast<HLOCAL*>(dest);
  } else {
    destination.file = OutputFileName(static_cast<const Char*>(dest), record);
  }
  return DeliverItem(std::move(request), record, hostsRecords, destination);
}

template <class Char, class Record>
int GetArchiveInfoBody(const Char* source, HostLong length, Input input, HLOCAL* listing) {
  if (input == Input::Image) return RequestImageListing<Record>(source, length, listing, nullptr, nullptr);
  return RequestListing(TextOf(source), listing, nullptr, nullptr);
}

template <class Char, class Record>
int GetFileInfoBody(const Char* source, HostLong length, Input input, const Char* name, Record* info) {
  RequestedItem<Char> requested;
  requested.name = TextOf(name);
  requested.byName = !requested.name.empty();
  requested.position = info->position;
  // The record's name field carries the request, cut to what the field holds.
  const std::size_t n = requested.name.size() < kNameField ? requested.name.size() : kNameField - 1;
  std::memcpy(info->filename, requested.name.data(), n * sizeof(Char));
  info->filename[n] = 0;
  if (input == Input::Image) return RequestImageListing<Record>(source, length, nullptr, &requested, info);
  return RequestListing(TextOf(source), nullptr, &requested, info);
}

}  // namespace

TAVU_EXPORT int TAVU_STDCALL GetPluginInfo(int index, char* buffer, int bufferLength) {
  platform::EnterModule();
  return Guarded("GetPluginInfo", 0, [&] { return CopyPluginInfo(index, buffer, bufferLength); });
}

TAVU_EXPORT int TAVU_STDCALL IsSupported(const char* fileName, std::uintptr_t) {
  platform::EnterModule();
  return Guarded("IsSupported", 0, [&] { return IsSupportedName(fileName) ? 1 : 0; });
}

// Hosts that find this export ask it first and take 0 for "not this
// plug-in's file": it answers as IsSupported does.
TAVU_EXPORT int TAVU_STDCALL IsSupportedW(const char16_t* fileName, std::uintptr_t) {
  platform::EnterModule();
  return Guarded("IsSupportedW", 0, [&] { return IsSupportedName(fileName) ? 1 : 0; });
}

// The second argument is the archive's offset in its file for a file name
// (ignored: the whole file is opened) and the image's length for an image.
TAVU_EXPORT int TAVU_STDCALL GetArchiveInfo(const char* source, HostLong length, std::uint32_t flag,
                                            HLOCAL* listing) {
  platform::EnterModule();
  // The host's variable holds null on every failure, whichever it is.
  if (listing != nullptr) *listing = nullptr;
  const Input input = InputOf(flag);
  if (input == Input::Unsupported) return kNotImplemented;
  if (listing == nullptr) return kInternalError;  // nowhere to put the answer
  return Guarded("GetArchiveInfo", int{kInternalError},
                 [&] { return GetArchiveInfoBody<char, fileInfo>(source, length, input, listing); });
}

TAVU_EXPORT int TAVU_STDCALL GetArchiveInfoW(const char16_t* source, HostLong length, std::uint32_t flag,
                                             HLOCAL* listing) {
  platform::EnterModule();
  // The host's variable holds null on every failure, whichever it is.
  if (listing != nullptr) *listing = nullptr;
  const Input input = InputOf(flag);
  if (input == Input::Unsupported) return kNotImplemented;
  if (listing == nullptr) return kInternalError;  // nowhere to put the answer
  return Guarded("GetArchiveInfoW", int{kInternalError},
                 [&] { return GetArchiveInfoBody<char16_t, fileInfoW>(source, length, input, listing); });
}

TAVU_EXPORT int TAVU_STDCALL GetFileInfo(const char* source, HostLong length, const char* name,
                                         std::uint32_t flag, fileInfo* info) {
  platform::EnterModule();
  const Input input = InputOf(flag);
  if (input == Input::Unsupported) return kNotImplemented;
  if (info == nullptr) return kInternalError;
  return Guarded("GetFileInfo", int{kInternalError},
                 [&] { return GetFileInfoBody(source, length, input, name, info); });
}

TAVU_EXPORT int TAVU_STDCALL GetFileInfoW(const char16_t* source, HostLong length, const char16_t* name,
                                          std::uint32_t flag, fileInfoW* info) {
  platform::EnterModule();
  const Input input = InputOf(flag);
  if (input == Input::Unsupported) return kNotImplemented;
  if (info == nullptr) return kInternalError;
  return Guarded("GetFileInfoW", int{kInternalError},
                 [&] { return GetFileInfoBody(source, length, input, name, info); });
}

TAVU_EXPORT int TAVU_STDCALL GetFile(const char* source, HostLong position, void* dest, std::uint32_t flag,
                                     ProgressCallback, HostLong) {
  platform::EnterModule();
  // Only a file name: how a host's position names an item of an image is
  // not something every host agrees on.
  if (InputOf(flag) != Input::FileName) return kNotImplemented;
  // No handle variable to fill, or no folder named (null or empty): never a
  // write to the root.
  if (dest == nullptr || NamesNoFolder<char>(dest, flag)) return kInternalError;
  return Guarded("GetFile", int{kInternalError},
                 [&] { return GetFileBody<char, fileInfo>(source, position, dest, flag); });
}

TAVU_EXPORT int TAVU_STDCALL GetFileW(const char16_t* source, HostLong position, void* dest, std::uint32_t flag,
                                      ProgressCallback, HostLong) {
  platform::EnterModule();
  // Only a file name: how a host's position names an item of an image is
  // not something every host agrees on.
  if (InputOf(flag) != Input::FileName) return kNotImplemented;
  if (dest == nullptr || NamesNoFolder<char16_t>(dest, flag)) return kInternalError;
  return Guarded("GetFileW", int{kInternalError},
                 [&] { return GetFileBody<char16_t, fileInfoW>(source, position, dest, flag); });
}

TAVU_EXPORT int TAVU_STDCALL ConfigurationDlg(void* parent, int mode) {
  platform::EnterModule();
  // The dialogs run the settings code, which may throw; nothing may leave
  // for the host, whose answer is 0 in every case.
  return Guarded("ConfigurationDlg", 0, [&] {
    dialogs::ShowConfigurationDialog(Module().live(), parent, mode);
    return 0;
  });
}

TAVU_EXPORT int TAVU_STDCALL ExtractSolidArchive(const char16_t* source, SolidDataCallback callback) {
  platform::EnterModule();
  return Guarded("ExtractSolidArchive", int{kInternalError},
                 [&] { return plugin::ExtractWholeArchive(TextOf(source), callback); });
}
