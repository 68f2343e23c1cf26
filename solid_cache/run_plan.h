// The order in which a run decodes an archive, and what decoding one of its
// items on its own costs, from what the archive lists before any decoding:
// each item's size, whether it is a file, and its block. The engine decodes
// a block (a solid folder of a 7z) as one stream from its start, and never
// a block for an extraction that asks for none of its items.
//
// So a run decodes block by block: first the block of the item a request
// asked for (a viewer that jumps to its last page waits for that block, not
// for the archive before it), then the blocks after it to the archive's end,
// then the blocks before it; a block whose files are all cached is left out.
// Each block is one pass of its own, never split between two, so that a
// run may decode independent blocks at once. An archive that names no
// blocks (a solid RAR: one stream from its start) is one pass of all its
// files, as the engine must decode it anyway.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine_abi.h"

namespace solid_cache {

inline constexpr std::uint64_t kNoBlock = ~std::uint64_t{0};

// What the run reads of the archive's items, by item index.
struct RunItems {
  std::vector<std::uint64_t> sizes;   // as listed; 0 where none is
  std::vector<std::uint64_t> blocks;  // kNoBlock where the archive names none
  std::vector<bool> files;            // false for a folder, which is never decoded
  bool encrypted = false;             // some item needs a password
};

// The items as the archive lists them: sizes (0 where it does not say),
// blocks, and which are files. A folder has no bytes and is never asked
// for, so it is not decoded into an entry.
RunItems ListRunItems(engine::IInArchive* archive, std::uint32_t count);

// The extractions of a run, each the sorted indices of the files of one
// block that it asks for: the block of item `asked` first (when it is a
// file of a block with a file not cached; else the first such block), the
// blocks after it in order, then those before it. A file that names no
// block in an archive that names blocks (an empty one) goes with the pass
// of the file before it. `cached[i]` (where given): item i is complete in
// a tier. Empty when nothing is missing.
std::vector<std::vector<std::uint32_t>> PlanPasses(const RunItems& items, const std::vector<bool>& cached,
                                                   std::int64_t asked);

// What decoding item i on its own costs, in decoded bytes: its block's
// bytes up to and with it (the whole archive's up to it when the archive
// names no blocks).
std::vector<std::uint64_t> DirectCosts(const RunItems& items);

}  // namespace solid_cache
