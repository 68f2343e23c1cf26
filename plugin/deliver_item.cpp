#include "plugin/deliver_item.h"

#include <memory>
#include <optional>
#include <type_traits>

#include "engine/codecs.h"
#include "engine/decoding_threads.h"
#include "engine/extract_item.h"
#include "engine/kept_archives.h"
#include "engine/open_archive.h"
#include "engine/password_prompt.h"
#include "engine/prop_variant.h"
#include "platform/files.h"
#include "platform/text.h"
#include "plugin/item_route.h"
#include "plugin/listing.h"
#include "plugin/module_objects.h"
#include "plugin/output_name.h"
#include "solid_cache/borrowed_archive.h"
#include "solid_cache/extractor.h"
#include "solid_cache/solid_cache.h"

namespace plugin {

namespace {

template <class Char>
engine::ItemOutput OutputFor(const Destination<Char>& destination) {
  if (destination.memory != nullptr) return engine::ItemOutput::ToMemory(destination.memory);
  return engine::ItemOutput::ToFile(destination.file);
}

// The item's size as the newly opened archive reports it; 0 when it
// reports none.
std::uint64_t ExpectedSize(engine::IInArchive* archive, std::uint32_t index) {
  engine::PropValue value;
  if (archive->GetProperty(index, engine::kpidSize, value.Receive()) != engine::S_OK) return 0;
  return engine::ReadUnsigned(value).value_or(0);
}

// The solid cache counts an entry's bytes in 32 bits: an item past that is
// decoded directly, on either target.
constexpr std::uint64_t kLargestCachedItem = 0xFFFFFFFFu;

// The item's CRC-32 as the newly opened archive reports it; none when it
// reports none (a format without one, a folder).
std::optional<std::uint32_t> ItemCrc(engine::IInArchive* archive, std::uint32_t index) {
  engine::PropValue value;
  if (archive->GetProperty(index, engine::kpidCRC, value.Receive()) != engine::S_OK) return std::nullopt;
  const std::optional<std::uint64_t> crc = engine::ReadUnsigned(value);
  if (!crc) return std::nullopt;
  return static_cast<std::uint32_t>(*crc);
}

// The archive borrowed for one request, with the item's expected size.
struct OpenRequest {
  engine::KeptArchives::Lease archive;
  std::uint64_t expectedSize = 0;
};

bool OpenForItem(const std::u16string& archivePath, std::uint32_t index, OpenRequest* request) {
  request->archive = solid_cache::BorrowArchive(archivePath);
  if (!request->archive) return false;
  request->expectedSize = ExpectedSize(request->archive->archive.get(), index);
  return true;
}

// The engine decodes the item on this thread.
template <class Record, class Char>
int DeliverDirect(OpenRequest& request, const Record& record, const Destination<Char>& destination) {
  engine::ItemOutput output = OutputFor(destination);
  const int result =
      engine::ExtractItem(request.archive->archive.get(), record.position, request.expectedSize, output, record.method);
  // After a failed decode the archive object is not trusted with the next
  // request; the next one opens the file anew.
  if (result != kSuccess) request.archive.Discard();
  return result;
}

// The entry's bytes into the request's output.
class OutputSink final : public solid_cache::ByteSink {
 public:
  explicit OutputSink(engine::ItemOutput& output) : output_(output) {}
  bool Write(const void* data, std::uint32_t size) override { return output_.Append(data, size) == engine::S_OK; }

 private:
  engine::ItemOutput& output_;
};

// The size the output gets: the item's own, or, when the engine reports
// none, the size of the complete entry.
std::uint32_t OutputSize(solid_cache::SolidCache& cache, const solid_cache::ArchiveKey& key, std::uint32_t index,
                         std::uint64_t expectedSize) {
  std::uint32_t cached = 0;
  if (expectedSize == 0 && cache.CachedSize(key, index, &cached)) return cached;
  return static_cast<std::uint32_t>(expectedSize);  // the cache's road takes no item past 32 bits
}

// How much of the entry is copied: the item's size bounds it; an item
// without a size takes the whole entry.
std::uint32_t CopyBound(std::uint64_t expectedSize) {
  return expectedSize == 0 ? ~std::uint32_t{0} : static_cast<std::uint32_t>(expectedSize);
}

constexpr int kEntryGone = -100;
constexpr int kEntryDisagrees = -101;

// Copies a complete entry into the opened output and hands the output over,
// once the entry has the item's CRC (when the archive gives one) and as many
// bytes as the record states. The output is discarded for kEntryGone (the
// entry is in neither tier any more), kEntryDisagrees (its bytes are not the
// item's) and an entry shorter than the record: that is what the engine
// made of the item, so decoding it again would give the same, and the
// request fails as a direct decode of it does.
int CopyOut(solid_cache::SolidCache& cache, const solid_cache::ArchiveKey& key, std::uint32_t index,
            std::uint64_t expectedSize, const std::optional<std::uint32_t>& crc, engine::ItemOutput& output) {
  OutputSink sink(output);
  const solid_cache::SolidCache::ReadResult read = cache.Read(key, index, CopyBound(expectedSize), crc, sink);
  if (read != solid_cache::SolidCache::ReadResult::Served || output.failed()) {
    output.Discard();
    return read == solid_cache::SolidCache::ReadResult::Mismatch ? kEntryDisagrees : kEntryGone;
  }
  if (!output.whole()) {
    output.Discard();
    return kFileReadError;
  }
  if (!output.Finish()) return output.toMemory() ? kNoMemory : kCannotCreateFile;
  return kSuccess;
}

int OpenOutput(engine::ItemOutput& output, std::uint64_t size) {
  switch (output.Open(size)) {
    case engine::ItemOutput::OpenResult::NoMemory: return kNoMemory;
    case engine::ItemOutput::OpenResult::CannotCreate: return kCannotCreateFile;
    case engine::ItemOutput::OpenResult::Ok: break;
  }
  return kSuccess;
}

// The cache could not do its part (its tiers failed to keep the item, or
// raised an error): the engine decodes the item here instead, from an
// archive borrowed anew, since the first one went to the extractor.
//
// The engine decodes on one thread here: its items then come out as they
// are decoded, where its other threads would first decode most of the block
// (the run, meanwhile, does that).
int DeliverDirectAfterCache(const std::u16string& archivePath, OpenRequest& request, const fileInfo& record,
                            const Destination<char>& destination) {
  request.archive = engine::KeptArchives::Lease();  // ended first: a lease of the path would be waited for
  if (!OpenForItem(archivePath, record.position, &request)) return kFileReadError;
  // The file may have been replaced while the request waited: an item that
  // is no longer the one listed is not served as it.
  if (!StillDescribes(*request.archive, record)) return kFileReadError;
  engine::SetDecodingThreads(request.archive->archive.get(), 1);
  const int result = DeliverDirect(request, record, destination);
  if (request.archive) engine::SetDecodingThreads(request.archive->archive.get(), 0);
  return result;
}

// The solid cache's road: a copy out of the cache, or a wait for the
// background extractor to decode the archive up to the item. Whatever the
// cache cannot do (keep the item, start a run in time, agree with the
// archive) ends on the direct road, never in a wrong or missing item.
int DeliverFromSolidCache(const std::string& source, const std::u16string& archivePath, OpenRequest& request,
                          const fileInfo& record, const Destination<char>& destination) {
  solid_cache::SolidCache& cache = solid_cache::SolidCache::Instance();
  const std::uint32_t index = record.position;
  solid_cache::SolidContext context;
  context.cache = &cache;
  context.path = source;
  context.key = solid_cache::ArchiveKeyFrom(source, request.archive->status);
  // With no tier that could keep it, waiting for the extractor would only
  // end in a failure.
  if (!context.key.valid || (!cache.diskUsable() && cache.Limits().memory <= 0) ||
      request.expectedSize > kLargestCachedItem)
    return DeliverDirect(request, record, destination);
  const std::optional<std::uint32_t> crc = ItemCrc(request.archive->archive.get(), index);

  try {
    if (cache.IsCached(context.key, index)) {
      engine::ItemOutput output = OutputFor(destination);
      const int opened = OpenOutput(output, OutputSize(cache, context.key, index, request.expectedSize));
      if (opened != kSuccess) return opened;
      const int copied = CopyOut(cache, context.key, index, request.expectedSize, crc, output);
      // What the cache holds under the key is another file's (rewritten
      // with its size and time put back): all of it goes, and the archive
      // is decoded anew below. An entry gone meanwhile (purged, or its file
      // found damaged) is decoded again below as well.
      if (copied == kEntryDisagrees) cache.Forget(context.key);
      else if (copied != kEntryGone) return copied;
    }

    // The output exists before any decoding starts: a folder that cannot
    // take the file fails the request without an extractor.
    engine::ItemOutput output = OutputFor(destination);
    const int opened = OpenOutput(output, request.expectedSize);
    if (opened != kSuccess) return opened;
    // The extractor takes the borrowed archive for its run; it is not kept.
    auto extractor = std::make_unique<solid_cache::Extractor>();
    extractor->codecs = request.archive->codecs;
    extractor->archive = std::move(request.archive->archive);
    extractor->context = context;
    extractor->name = source;
    solid_cache::WaitOutcome outcome = solid_cache::RequestAndWait(context, extractor, index);
    // The run this request waited for was another's, and it ended without
    // the entry: it had passed the entry before the entry went. This
    // request's own run decodes it again.
    if (outcome == solid_cache::WaitOutcome::RunEnded && extractor != nullptr)
      outcome = solid_cache::RequestAndWait(context, extractor, index);
    // No thread took the archive (another run was under way): it goes back
    // to be kept.
    if (extractor != nullptr) request.archive->archive = std::move(extractor->archive);
    extractor.reset();

    if (outcome == solid_cache::WaitOutcome::Cached) {
      const int copied = CopyOut(cache, context.key, index, request.expectedSize, crc, output);
      if (copied != kEntryGone && copied != kEntryDisagrees) return copied;
    }
    output.Discard();
    engine::PasswordPrompt::Instance().EndItem();
    // The user stopped the decode: the request fails, as the user asked.
    if (outcome == solid_cache::WaitOutcome::Cancelled) return kFileReadError;
    return DeliverDirectAfterCache(archivePath, request, record, destination);
  } catch (const std::exception&) {
    return DeliverDirectAfterCache(archivePath, request, record, destination);
  }
}

template <class Record, class Char>
int Deliver(const std::u16string& archivePath, const Record& record, const Destination<Char>& destination,
            ItemRoute route, const std::string* narrowSource) {
  // File mode writes the item under its last name part inside the host's
  // folder; a part that would name the folder itself, its parent or a place
  // elsewhere is refused as a file that cannot be created.
  if (destination.memory == nullptr && !IsSafeOutputName(record.filename, FieldLength(record.filename)))
    return kCannotCreateFile;
  OpenRequest request;
  if (!OpenForItem(archivePath, record.position, &request)) return kFileReadError;
  // A block is only of use to a host that can learn its length from the
  // record: an item past what the record's size field holds (4 GB on a
  // 32-bit host, and on Linux) does not come in memory, and nothing is
  // decoded for it. File mode has no such bound.
  if (destination.memory != nullptr && request.expectedSize > ~HostULong{0}) return kNoMemory;
  // The host found the record in a listing that may be older than the file:
  // an item that is no longer the one listed is not served as it, and the
  // listing is built anew at the next request.
  if (!StillDescribes(*request.archive, record)) {
    if constexpr (std::is_same_v<Char, char>) {
      if (narrowSource != nullptr) Module().narrowListings.Forget(*narrowSource);
    } else {
      Module().wideListings.Forget(archivePath);
    }
    return kFileReadError;
  }
  if constexpr (std::is_same_v<Char, char>) {
    if (route == ItemRoute::SolidCache && narrowSource != nullptr)
      return DeliverFromSolidCache(*narrowSource, archivePath, request, record, destination);
  }
  return DeliverDirect(request, record, destination);
}

}  // namespace

int DeliverItem(const std::string& source, const fileInfo& record, const Destination<char>& destination) {
  const std::u16string archivePath = platform::ToUtf16(source, platform::CodePage::Ansi);
  const ItemRoute route = ChooseItemRoute(RequestForm::Narrow, record.method, CurrentSolidSwitches());
  return Deliver(archivePath, record, destination, route, &source);
}

int DeliverItem(const std::u16string& source, const fileInfoW& record, const Destination<char16_t>& destination) {
  return Deliver(source, record, destination, ItemRoute::Direct, nullptr);
}

}  // namespace plugin
