// The order a run decodes an archive in, and the cost of one item on its
// own: one pass a block, from the asked item's block to the end and then the
// blocks before, complete blocks left out, no block ever split between two
// passes, and an archive that names no blocks decoded in one pass from its
// start.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "solid_cache/run_plan.h"

namespace {

using solid_cache::kNoBlock;
using solid_cache::RunItems;
using Passes = std::vector<std::vector<std::uint32_t>>;

// Blocks of the items in index order; a folder where `folder` is set.
RunItems Items(const std::vector<std::uint64_t>& blocks, std::int64_t folder = -1) {
  RunItems items;
  items.blocks = blocks;
  items.sizes.assign(blocks.size(), 10);
  items.files.assign(blocks.size(), true);
  if (folder >= 0) {
    items.files[static_cast<std::size_t>(folder)] = false;
    items.sizes[static_cast<std::size_t>(folder)] = 0;
  }
  return items;
}

TEST(RunPlan, PassesFromTheAskedBlock) {
  const RunItems three = Items({0, 0, 1, 1, 2, 2});
  const std::vector<bool> none;
  struct Case {
    const char* what;
    RunItems items;
    std::vector<bool> cached;
    std::int64_t asked;
    Passes expected;
  } cases[] = {
      {"nothing asked: from the start", three, none, -1, {{0, 1}, {2, 3}, {4, 5}}},
      {"the first item", three, none, 0, {{0, 1}, {2, 3}, {4, 5}}},
      {"a jump to the last block", three, none, 5, {{4, 5}, {0, 1}, {2, 3}}},
      {"the middle of a block: from its start", three, none, 3, {{2, 3}, {4, 5}, {0, 1}}},
      {"complete blocks left out", three, {true, true, false, true, true, true}, 5, {{2}}},
      {"the asked block complete: the first missing one", three, {false, true, false, false, true, true}, 5,
       {{0}, {2, 3}}},
      {"cached items of a missing block are not asked for", three, {false, true, false, false, false, false}, 4,
       {{4, 5}, {0}, {2, 3}}},
      {"everything cached", three, std::vector<bool>(6, true), 2, {}},
      {"a folder is never decoded", Items({kNoBlock, 0, 0, 1, 1}, 0), none, 4, {{3, 4}, {1, 2}}},
      {"an empty file without a block goes with the file before it", Items({0, 0, kNoBlock, 1, 1}), none, 3,
       {{3, 4}, {0, 1, 2}}},
      {"no blocks named: one pass of every file", Items({kNoBlock, kNoBlock, kNoBlock}), {true, false, false}, 2,
       {{0, 1, 2}}},
      // A block whose items are not next to each other is not split.
      {"a block apart", Items({0, 1, 0, 1}), none, 3, {{1, 3}, {0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(solid_cache::PlanPasses(c.items, c.cached, c.asked), c.expected);
  }
}

TEST(RunPlan, AnItemOnItsOwnCostsItsBlockUpToIt) {
  RunItems items = Items({0, 0, 1, 1, kNoBlock});
  items.sizes = {5, 7, 11, 13, 0};
  EXPECT_EQ(solid_cache::DirectCosts(items), (std::vector<std::uint64_t>{5, 12, 11, 24, 0}));
  // Without blocks, everything before it.
  items.blocks.assign(5, kNoBlock);
  EXPECT_EQ(solid_cache::DirectCosts(items), (std::vector<std::uint64_t>{5, 12, 23, 36, 36}));
}

}  // namespace
