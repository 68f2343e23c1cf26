#include "plugin/deliver_item.h"

namespace plugin {

// Extraction is not built yet: the interface's own "not implemented".
int DeliverItem(const std::string&, const fileInfo&, const Destination<char>&) { return kNotImplemented; }
int DeliverItem(const std::u16string&, const fileInfoW&, const Destination<char16_t>&) { return kNotImplemented; }

}  // namespace plugin
