/*
 * Turns an archive's listing into two plain answers: which files to extract together and in what
 * order, and how many bytes must be decoded to reach one item. ListRunItems reads the properties
 * into vectors of one length, and PlanPasses and DirectCosts work from those without touching the
 * archive. PlanPasses indexes the vectors side by side, so they must stay equally long. Both
 * planners switch to a single-stream view when no file names a block.
 */
#include "solid_cache/run_plan.h"

#include <algorithm>
#include <map>

#include "engine/prop_variant.h"

namespace solid_cache {

namespace {

bool NamesBlocks(const RunItems& items) {
  for (std::size_t i = 0; i < items.blocks.size(); ++i)
    if (items.files[i] && items.blocks[i] != kNoBlock) return true;
  return false;
}

// An index past the end counts as not cached, so an empty vector plans every file.
bool IsCached(const std::vector<bool>& cached, std::size_t index) { return index < cached.size() && cached[index]; }

}  // namespace

std::vector<std::vector<std::uint32_t>> PlanPasses(const RunItems& items, const std::vector<bool>& cached,
                                                   std::int64_t asked) {
  const std::size_t count = items.files.size();
  std::vector<std::uint32_t> missing;
  for (std::size_t i = 0; i < count; ++i)
    if (items.files[i] && !IsCached(cached, i)) missing.push_back(static_cast<std::uint32_t>(i));
  if (missing.empty()) return {};
  if (!NamesBlocks(items)) {
    // One stream from the archive's start: every file, the cached ones too,
    // costs no more than leaving them out, and the sink does not store them
    // twice.
    std::vector<std::uint32_t> all;
    for (std::size_t i = 0; i < count; ++i)
      if (items.files[i]) all.push_back(static_cast<std::uint32_t>(i));
    return {all};
  }
  // Each file's pass, named by the first file of its block.
  std::map<std::uint64_t, std::uint32_t> blockStart;
  std::vector<std::uint32_t> passOf(count, 0);
  std::uint32_t previous = 0;
  bool anyBefore = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!items.files[i]) continue;
    const auto index = static_cast<std::uint32_t>(i);
    const std::uint64_t block = items.blocks[i];
    // emplace leaves an existing entry alone, so later files of a block get the index of its first
    // file. Blocks 7, 7, none, 3, 3 give passes 0, 0, 0, 3, 3. A file without a block that has
    // none before it starts a pass under its own index.
    passOf[i] = block != kNoBlock ? blockStart.emplace(block, index).first->second : anyBefore ? previous : index;
    previous = passOf[i];
    anyBefore = true;
  }
  std::map<std::uint32_t, std::vector<std::uint32_t>> byPass;
  // Keys are first-file indices, so the map runs in archive order whatever the block numbers are;
  // `missing` ascends, which keeps each pass sorted.
  for (const std::uint32_t i : missing) byPass[passOf[i]].push_back(i);
  // The asked item's block first, when anything of it is missing.
  std::uint32_t first = byPass.begin()->first;
  // The asked item may itself be cached: its block still leads if another of its files is missing.
  // In the example above, asking for 4 with nothing cached gives {3, 4}, then {0, 1, 2}.
  if (asked >= 0 && static_cast<std::size_t>(asked) < count && items.files[static_cast<std::size_t>(asked)] &&
      byPass.count(passOf[static_cast<std::size_t>(asked)]) != 0)
    first = passOf[static_cast<std::size_t>(asked)];
  std::vector<std::vector<std::uint32_t>> passes;
  for (auto& [start, files] : byPass)
    if (start >= first) passes.push_back(std::move(files));
  for (auto& [start, files] : byPass)
    if (start < first) passes.push_back(std::move(files));
  return passes;
}

std::vector<std::uint64_t> DirectCosts(const RunItems& items) {
  const std::size_t count = items.sizes.size();
  std::vector<std::uint64_t> costs(count);
  if (!NamesBlocks(items)) {
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < count; ++i) costs[i] = end += items.sizes[i];
    return costs;
  }
  std::map<std::uint64_t, std::uint64_t> blockSoFar;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t block = i < items.blocks.size() ? items.blocks[i] : kNoBlock;
    // The running sum includes the item itself: sizes 10, 20, 5 in blocks 1, 1, 2 cost 10, 30, 5;
    // with no blocks named they cost 10, 30, 35.
    costs[i] = block == kNoBlock ? items.sizes[i] : blockSoFar[block] += items.sizes[i];
  }
  return costs;
}

RunItems ListRunItems(engine::IInArchive* archive, std::uint32_t count) {
  RunItems items;
  items.sizes.assign(count, 0);
  items.blocks.assign(count, kNoBlock);
  items.files.assign(count, false);
  for (std::uint32_t i = 0; i < count; ++i) {
    engine::PropValue value;
    bool isFolder = false;
    // An item counts as a folder only when the archive clearly says so; a failed read leaves it a
    // file. A folder keeps the defaults set above.
    if (archive->GetProperty(i, engine::kpidIsDir, value.Receive()) == engine::S_OK &&
        engine::ReadBool(value, &isFolder) == engine::S_OK && isFolder)
      continue;
    items.files[i] = true;
    if (archive->GetProperty(i, engine::kpidSize, value.Receive()) == engine::S_OK)
      items.sizes[i] = engine::ReadUnsigned(value).value_or(0);
    if (archive->GetProperty(i, engine::kpidBlock, value.Receive()) == engine::S_OK)
      items.blocks[i] = engine::ReadUnsigned(value).value_or(kNoBlock);
    bool encrypted = false;
    if (archive->GetProperty(i, engine::kpidEncrypted, value.Receive()) == engine::S_OK &&
        engine::ReadBool(value, &encrypted) == engine::S_OK && encrypted)
      items.encrypted = true;
  }
  return items;
}

}  // namespace solid_cache
