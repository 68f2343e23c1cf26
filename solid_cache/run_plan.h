// The order in which a run decodes an archive, and what decoding one of its
// items on its own costs, from what the archive lists before any decoding:
// each item's size, whether it is a file, and its block. The engine decodes
// a block (a solid folder of a 7z) as one stream from its start, and never
// a block for an extraction that asks for none of its items.
//
// So a run starts at the block of the item a request asked for (a viewer
// that jumps to its last page waits for that block, not for the archive
// before it), goes on to the archive's end and then does the blocks before
// it; a block whose files are all cached is left out. A block is always
// decoded in one pass, never split between two. An archive that names no
// blocks (a solid RAR: one stream from its start) is one pass of all its
// files, as the engine must decode it anyway.
#pragma once

#include <cstdint>
#include <vector>

namespace solid_cache {

inline constexpr std::uint64_t kNoBlock = ~std::uint64_t{0};

// What the run reads of the archive's items, by item index.
struct RunItems {
  std::vector<std::uint64_t> sizes;   // as listed; 0 where none is
  std::vector<std::uint64_t> blocks;  // kNoBlock where the archive names none
  std::vector<bool> files;            // false for a folder, which is never decoded
};

// The extractions of a run, each the sorted indices of the files it asks
// for: the first from the block of item `asked` (when it is a file of a
// block with a file not cached; else from the first such block) to the
// end, the second the blocks before it. `cached[i]` (where given): item i
// is complete in a tier. Empty when nothing is missing.
std::vector<std::vector<std::uint32_t>> PlanPasses(const RunItems& items, const std::vector<bool>& cached,
                                                   std::int64_t asked);

// What decoding item i on its own costs, in decoded bytes: its block's
// bytes up to and with it (the whole archive's up to it when the archive
// names no blocks).
std::vector<std::uint64_t> DirectCosts(const RunItems& items);

}  // namespace solid_cache
