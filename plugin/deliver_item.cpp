#include "plugin/deliver_item.h"

#include "engine/codecs.h"
#include "engine/extract_item.h"
#include "engine/open_archive.h"
#include "engine/prop_variant.h"
#include "platform/files.h"
#include "platform/text.h"
#include "plugin/item_route.h"
#include "plugin/output_name.h"

namespace plugin {

namespace {

template <class Char>
engine::ItemOutput OutputFor(const Destination<Char>& destination) {
  if (destination.memory != nullptr) return engine::ItemOutput::ToMemory(destination.memory);
  return engine::ItemOutput::ToFile(destination.file);
}

// The item's size as the newly opened archive reports it, low 32 bits; 0
// when it reports none.
std::uint32_t ExpectedSize(engine::IInArchive* archive, std::uint32_t index) {
  engine::PropValue value;
  if (archive->GetProperty(index, engine::kpidSize, value.Receive()) != engine::S_OK) return 0;
  return static_cast<std::uint32_t>(engine::ReadUnsigned(value).value_or(0));
}

// The archive opened anew for one request, with the item's expected size.
struct OpenRequest {
  engine::OpenedArchive opened;
  std::uint32_t expectedSize = 0;
};

bool OpenForItem(const std::u16string& archivePath, std::uint32_t index, OpenRequest* request) {
  if (!engine::OpenForRequest(archivePath, &request->opened)) return false;
  request->expectedSize = ExpectedSize(request->opened.archive.get(), index);
  return true;
}

// The engine decodes the item on this thread.
template <class Record, class Char>
int DeliverDirect(OpenRequest& request, const Record& record, const Destination<Char>& destination) {
  engine::ItemOutput output = OutputFor(destination);
  return engine::ExtractItem(request.opened.archive.get(), record.position, request.expectedSize, output, record.method);
}

// The solid cache's road. Until the cache exists it is the direct road;
// the cache's delivery takes this function's place and nothing else changes.
template <class Record, class Char>
int DeliverFromSolidCache(OpenRequest& request, const Record& record, const Destination<Char>& destination) {
  return DeliverDirect(request, record, destination);
}

template <class Record, class Char>
int Deliver(const std::u16string& archivePath, const Record& record, const Destination<Char>& destination,
            ItemRoute route) {
  // File mode writes the item under its last name part inside the host's
  // folder; a part that would name the folder itself, its parent or a place
  // elsewhere is refused as a file that cannot be created.
  if (destination.memory == nullptr && !IsSafeOutputName(record.filename, FieldLength(record.filename)))
    return kCannotCreateFile;
  OpenRequest request;
  if (!OpenForItem(archivePath, record.position, &request)) return kFileReadError;
  switch (route) {
    case ItemRoute::SolidCache: return DeliverFromSolidCache(request, record, destination);
    case ItemRoute::Direct: break;
  }
  return DeliverDirect(request, record, destination);
}

}  // namespace

int DeliverItem(const std::string& source, const fileInfo& record, const Destination<char>& destination) {
  const std::u16string archivePath = platform::ToUtf16(source, platform::CodePage::Ansi);
  const ItemRoute route = ChooseItemRoute(RequestForm::Narrow, record.method, CurrentSolidSwitches());
  return Deliver(archivePath, record, destination, route);
}

int DeliverItem(const std::u16string& source, const fileInfoW& record, const Destination<char16_t>& destination) {
  return Deliver(source, record, destination, ItemRoute::Direct);
}

}  // namespace plugin
