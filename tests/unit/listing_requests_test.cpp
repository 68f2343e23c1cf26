// Finding a record in a listing block: by position (a binary search that
// relies on the positions rising) and by name, checked against a plain scan
// of the same block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/listing.h"

namespace {

using plugin::fileInfo;
using plugin::fileInfoW;
using ::HostULong;

template <class Record>
Record Item(HostULong position, const char* path, const char* name) {
  Record record{};
  plugin::WriteMethodTag(plugin::kNoSolidMarker, record.method);
  record.position = position;
  for (std::size_t i = 0; path[i] != 0; ++i) record.path[i] = static_cast<plugin::RecordChar<Record>>(path[i]);
  for (std::size_t i = 0; name[i] != 0; ++i) record.filename[i] = static_cast<plugin::RecordChar<Record>>(name[i]);
  return record;
}

template <class Record>
plugin::LocalBlock BlockWith(const std::vector<HostULong>& positions) {
  std::vector<Record> records;
  for (HostULong p : positions) records.push_back(Item<Record>(p, "dir\\", ("f" + std::to_string(p)).c_str()));
  plugin::LocalBlock block;
  EXPECT_EQ(plugin::BlockOf(records, &block), plugin::kSuccess);
  return block;
}

template <class Record>
void ExpectEveryPositionFoundAsAScanFindsIt(const std::vector<HostULong>& positions) {
  const plugin::LocalBlock block = BlockWith<Record>(positions);
  const auto* records = static_cast<const Record*>(block.get());
  const HostULong beyond = positions.empty() ? 3 : positions.back() + 3;
  std::vector<HostULong> asked;
  for (HostULong p = 0; p <= beyond; ++p) asked.push_back(p);
  asked.push_back(~HostULong{0});
  for (HostULong p : asked) {
    SCOPED_TRACE(p);
    const Record* scanned = nullptr;
    for (std::size_t i = 0; i < positions.size(); ++i)
      if (records[i].position == p) scanned = &records[i];
    plugin::RequestedItem<plugin::RecordChar<Record>> requested;
    requested.position = p;
    EXPECT_EQ(plugin::FindRecord(block, requested), scanned);
  }
}

TEST(FindRecordByPosition, AgreesWithAScanWhateverItemsTheListingLeftOut) {
  const std::vector<std::vector<HostULong>> cases = {
      {},                         // nothing listed
      {0},                        // one item
      {0, 1, 2, 3, 4, 5, 6, 7},   // every item listed: record k is position k
      {1, 2, 3},                  // the first item (a folder) left out
      {0, 2, 3, 7, 8, 20, 21},    // gaps everywhere
      {5},                        // a lone item past left-out ones
      {3, 4, 5, 6, 100, 101},     // gaps at the start and a long run after them
  };
  for (const auto& positions : cases) {
    ExpectEveryPositionFoundAsAScanFindsIt<fileInfo>(positions);
    ExpectEveryPositionFoundAsAScanFindsIt<fileInfoW>(positions);
  }
}

TEST(FindRecordByPosition, AnEmptyBlockFindsNothing) {
  plugin::RequestedItem<char> requested;
  EXPECT_EQ(plugin::FindRecord(plugin::LocalBlock(), requested), nullptr);
}

// The name joins the folder part and the last part; the narrow form folds
// as the system does, the wide one A to Z only.
TEST(FindRecordByName, FullNameWithEachFormsFolding) {
  std::vector<fileInfo> narrow = {Item<fileInfo>(0, "", "top.txt"), Item<fileInfo>(2, "Docs\\Img\\", "A.png")};
  std::vector<fileInfoW> wide = {Item<fileInfoW>(0, "", "top.txt"), Item<fileInfoW>(2, "Docs\\Img\\", "A.png")};
  plugin::LocalBlock narrowBlock, wideBlock;
  ASSERT_EQ(plugin::BlockOf(narrow, &narrowBlock), plugin::kSuccess);
  ASSERT_EQ(plugin::BlockOf(wide, &wideBlock), plugin::kSuccess);
  struct Case {
    const char* name;
    HostULong position;  // ~0: not found
  } cases[] = {{"top.txt", 0}, {"TOP.TXT", 0}, {"docs\\img\\a.png", 2}, {"docs/img/a.png", ~HostULong{0}},
               {"a.png", ~HostULong{0}}, {"", ~HostULong{0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plugin::RequestedItem<char> n;
    n.byName = true;
    n.name = c.name;
    plugin::RequestedItem<char16_t> w;
    w.byName = true;
    w.name = std::u16string(c.name, c.name + std::strlen(c.name));
    const fileInfo* foundNarrow = plugin::FindRecord(narrowBlock, n);
    const fileInfoW* foundWide = plugin::FindRecord(wideBlock, w);
    if (c.position == ~HostULong{0}) {
      EXPECT_EQ(foundNarrow, nullptr);
      EXPECT_EQ(foundWide, nullptr);
    } else {
      ASSERT_NE(foundNarrow, nullptr);
      ASSERT_NE(foundWide, nullptr);
      EXPECT_EQ(foundNarrow->position, c.position);
      EXPECT_EQ(foundWide->position, c.position);
    }
  }
}

}  // namespace
