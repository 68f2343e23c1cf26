// The host's records made from an opened archive, narrow and wide: one per
// item the engine can describe, in item order, so that the positions of a
// listing rise from record to record. Nothing here knows about requests or
// the listing cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/com.h"
#include "platform/files.h"
#include "plugin/host_types.h"
#include "plugin/local_block.h"

namespace engine {
struct OpenedArchive;
}

namespace plugin {

enum class SolidKind { NotSolid, SolidOther, Solid7z };

// A listing block: the records and one all-zero record. Narrow and wide forms.
int BuildListing(const std::string& source, LocalBlock* block);
int BuildListing(const std::u16string& source, LocalBlock* block);
// The wide records themselves, without a block.
int BuildRecords(const std::u16string& source, std::vector<fileInfoW>* records);

// The same for either record form (fileInfo, fileInfoW): the listing block
// of the archive at `path` (with, when `listedFrom` is given, the identity
// of the file it was read from), and the records of an archive already
// opened.
template <class Record>
int BuildListingOf(const std::u16string& path, LocalBlock* block, platform::FileIdentity* listedFrom = nullptr);
template <class Record>
int RecordsOf(const engine::OpenedArchive& opened, std::vector<Record>* records);
// `records` and the terminating all-zero record in a new block; 4 when it
// cannot be allocated.
template <class Record>
int BlockOf(const std::vector<Record>& records, LocalBlock* block);

// What the archive says of an item beyond its record: its whole size (a
// record holds only what its size field takes; 0 when the archive states
// none) and its CRC, when it gives one.
struct ItemFacts {
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
};

// Whether item `record.position` of the opened archive is still the item
// the record describes (its name, sizes, time and CRC): a listing is kept
// longer than the file may stay the same. `facts`, when given, gets what
// the archive says of the item, read in the same pass.
bool StillDescribes(const engine::OpenedArchive& opened, const fileInfo& record, ItemFacts* facts = nullptr);
bool StillDescribes(const engine::OpenedArchive& opened, const fileInfoW& record, ItemFacts* facts = nullptr);

// The identity of the archive file `opened` reads (its own, not its other
// volumes'); all zero for an image.
platform::FileIdentity ListedFileOf(const engine::OpenedArchive& opened);

// The solid kind by the format that opened the archive (`formatName`), not by
// its file name.
SolidKind DetectSolidKind(engine::IInArchive* archive, const std::u16string& formatName, std::uint32_t itemCount);

}  // namespace plugin
