// Single-item requests: one item of an archive to a new memory block or into
// a file, once the door (GetFile, GetFileW) has found its record. Here the
// request's route is chosen: the engine decodes the item on the calling
// thread, or the solid cache serves it.
#pragma once

#include <string>

#include "platform/files.h"
#include "plugin/host_types.h"
#include "solid_cache/item_request.h"

namespace plugin {

// Where the item goes: the host's handle variable (memory mode) or a file.
template <class Char>
struct Destination {
  HLOCAL* memory = nullptr;               // memory mode when set
  std::basic_string<Char> file;           // file mode otherwise
};

// `request` holds the archive's paths and the item's index; the rest of it
// is read from the archive here, once. `hostsRecords` is the state of the
// archive file the host's records describe: the item is served only from
// the file in that state.
int DeliverItem(solid_cache::ItemRequest request, const fileInfo& record, const platform::FileIdentity& hostsRecords,
                const Destination<char>& destination);
int DeliverItem(solid_cache::ItemRequest request, const fileInfoW& record, const platform::FileIdentity& hostsRecords,
                const Destination<char16_t>& destination);

}  // namespace plugin
