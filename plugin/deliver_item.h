// Single-item requests: one item of an archive to a new memory block or into
// a file, once the outer layer of GetFile has found its record.
#pragma once

#include <string>

#include "plugin/host_types.h"

namespace plugin {

// Where the item goes: the host's handle variable (memory mode) or a file.
template <class Char>
struct Destination {
  HLOCAL* memory = nullptr;               // memory mode when set
  std::basic_string<Char> file;           // file mode otherwise
};

int DeliverItem(const std::string& source, const fileInfo& record, const Destination<char>& destination);
int DeliverItem(const std::u16string& source, const fileInfoW& record, const Destination<char16_t>& destination);

}  // namespace plugin
