#include "plugin/deliver_item.h"

#include <type_traits>

#include "engine/decoding_threads.h"
#include "engine/extract_item.h"
#include "plugin/host_output.h"
#include "plugin/item_route.h"
#include "plugin/listing_records.h"
#include "plugin/module_objects.h"
#include "plugin/output_name.h"

namespace plugin {

namespace {

using ServeOutcome = solid_cache::SolidCache::ServeOutcome;

template <class Char>
HostOutput OutputFor(const Destination<Char>& destination) {
  if (destination.memory != nullptr) return HostOutput::ToMemory(destination.memory);
  return HostOutput::ToFile(destination.file);
}

// The item, whole, to the host: the block cut to its bytes and handed over,
// or the file closed and named.
int HandOver(HostOutput& output) {
  if (output.Finish()) return kSuccess;
  return output.toMemory() ? kNoMemory : kCannotCreateFile;
}

// The engine decodes the item on this thread. Beside a run of the archive it
// decodes on one thread: its items then come out as they are decoded, where
// its other threads would first decode most of the block (the run,
// meanwhile, does that).
int DecodeHere(engine::KeptArchives::Lease& lease, const solid_cache::ItemRequest& request, HostOutput& output,
               bool besideRun) {
  engine::IInArchive* archive = lease->archive.get();
  if (besideRun) engine::SetDecodingThreads(archive, 1);
  const engine::ExtractOutcome outcome =
      engine::ExtractItem(archive, request.index, output, request.solidOther, Module().prompt);
  if (besideRun) engine::SetDecodingThreads(archive, 0);
  int result = kFileReadError;
  switch (outcome) {
    case engine::ExtractOutcome::Delivered: result = HandOver(output); break;
    case engine::ExtractOutcome::OutOfMemory: result = kNoMemory; break;
    case engine::ExtractOutcome::Failed: break;
  }
  // After a failed decode the archive object is not trusted with the next
  // request; the next one opens the file anew.
  if (result != kSuccess) {
    output.Discard();
    lease.Discard();
  }
  return result;
}

template <class Record>
void ForgetListing(const solid_cache::ItemRequest& request) {
  if constexpr (std::is_same_v<Record, fileInfo>) {
    Module().narrowListings.Forget(request.hostPath);
  } else {
    Module().wideListings.Forget(request.path);
  }
}

template <class Record, class Char>
int Deliver(solid_cache::ItemRequest& request, const Record& record, const platform::FileIdentity& hostsRecords,
            const Destination<Char>& destination, ItemRoute route) {
  // File mode writes the item under its last name part inside the host's
  // folder; a part that would name the folder itself, its parent or a place
  // elsewhere is refused as a file that cannot be created.
  if (destination.memory == nullptr && !IsSafeOutputName(record.filename, FieldLength(record.filename)))
    return kCannotCreateFile;
  solid_cache::SolidCache& cache = Module().cache;
  engine::KeptArchives::Lease lease = cache.Borrow(request.path, request.hostPath);
  if (!lease) return kFileReadError;
  // The host's records may be older than the file: an item of a file that
  // changed since, or that is no longer the one listed, is not served as
  // it; the cached listing is built anew at the host's next listing.
  ItemFacts facts;
  if (ListedFileOf(*lease) != hostsRecords || !StillDescribes(*lease, record, &facts)) {
    ForgetListing<Record>(request);
    return kFileReadError;
  }
  request.size = facts.size;
  request.crc = facts.crc;
  // A block is only of use to a host that can learn its length from the
  // record: an item past what the record's size field holds (4 GB on a
  // 32-bit host, and on Linux) does not come in memory, and nothing is
  // decoded for it. File mode has no such bound.
  if (destination.memory != nullptr && request.size > ~HostULong{0}) return kNoMemory;

  // The output exists before any decoding starts: a folder that cannot take
  // the file fails the request without a decode.
  HostOutput output = OutputFor(destination);
  switch (output.Open(request.size)) {
    case HostOutput::OpenResult::NoMemory: return kNoMemory;
    case HostOutput::OpenResult::CannotCreate: return kCannotCreateFile;
    case HostOutput::OpenResult::Ok: break;
  }
  const ServeOutcome outcome =
      route == ItemRoute::SolidCache ? cache.Serve(request, lease->status, output) : ServeOutcome::DecodeHere;
  switch (outcome) {
    case ServeOutcome::Copied: return HandOver(output);
    case ServeOutcome::DecodeHere: return DecodeHere(lease, request, output, false);
    case ServeOutcome::DecodeBesideRun: return DecodeHere(lease, request, output, true);
    case ServeOutcome::NoMemory: output.Discard(); return kNoMemory;
    case ServeOutcome::Cancelled:
    case ServeOutcome::Failed: break;
  }
  output.Discard();
  return kFileReadError;
}

}  // namespace

int DeliverItem(solid_cache::ItemRequest request, const fileInfo& record, const platform::FileIdentity& hostsRecords,
                const Destination<char>& destination) {
  request.solidOther = SolidMarkerOf(record.method) == kSolidOtherMarker;
  return Deliver(request, record, hostsRecords, destination, ChooseItemRoute(record.method, CurrentSolidSwitches()));
}

int DeliverItem(solid_cache::ItemRequest request, const fileInfoW& record, const platform::FileIdentity& hostsRecords,
                const Destination<char16_t>& destination) {
  request.solidOther = SolidMarkerOf(record.method) == kSolidOtherMarker;
  return Deliver(request, record, hostsRecords, destination, ChooseItemRoute(record.method, CurrentSolidSwitches()));
}

}  // namespace plugin
