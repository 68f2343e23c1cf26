// The listing cache's memory of what the host's records describe: bounded,
// the archive noted longest ago let go first, a note renewed by a new
// listing, and nothing left after Clear.
#include <gtest/gtest.h>

#include <string>

#include "plugin/listing_cache.h"

namespace {

platform::FileIdentity StateOf(std::uint64_t n) {
  platform::FileIdentity identity;
  identity.file = n;
  identity.size = 100 + n;
  return identity;
}

TEST(HostsRecords, BoundedAndLetGoOldestNoteFirst) {
  plugin::ListingCache<char> cache;
  const platform::FileIdentity unknown = StateOf(99999);
  const std::size_t kept = plugin::ListingCache<char>::kHostRecordsKept;
  for (std::size_t i = 0; i < kept; ++i) cache.NoteHandedOut("a" + std::to_string(i), StateOf(i));
  cache.NoteHandedOut("a0", StateOf(7000));            // listed again: now the newest note
  cache.NoteHandedOut("beyond", StateOf(8000));        // lets "a1" go
  EXPECT_EQ(cache.HostsRecordsOf("a0", unknown), StateOf(7000));
  EXPECT_EQ(cache.HostsRecordsOf("a2", unknown), StateOf(2));
  EXPECT_EQ(cache.HostsRecordsOf("beyond", unknown), StateOf(8000));
  // Unknown: the request's own listing is taken, and remembered.
  EXPECT_EQ(cache.HostsRecordsOf("a1", unknown), unknown);
  EXPECT_EQ(cache.HostsRecordsOf("a1", StateOf(1)), unknown);

  cache.Clear();
  EXPECT_EQ(cache.HostsRecordsOf("a0", StateOf(5)), StateOf(5));
}

}  // namespace
