// The names under which the solid cache files what it holds: one version of
// one archive file (ArchiveKey), and one item of it (EntryKey).
//
// A key is the archive's file name exactly as the host gave it (ANSI bytes,
// not normalised, case counting) with the file's last-write time and size.
// A file that has been rewritten (another time or size) therefore has a new
// key, and what was cached under the old one is no longer found. A file
// rewritten within the same second at the same size keeps its key: the
// cache cannot tell these two versions apart.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace solid_cache {

struct ArchiveKey {
  std::string path;
  std::int64_t mtime = 0;  // last-write time, seconds since 1970 (UTC)
  std::int64_t size = 0;   // bytes
  // False when the file's status could not be read: such a key matches
  // nothing cached, and nothing is stored under it.
  bool valid = false;
};

// Path byte by byte (a proper prefix first), then mtime, then size.
bool operator<(const ArchiveKey& a, const ArchiveKey& b);
bool operator==(const ArchiveKey& a, const ArchiveKey& b);
inline bool operator!=(const ArchiveKey& a, const ArchiveKey& b) { return !(a == b); }

struct EntryKey {
  ArchiveKey archive;
  std::uint32_t index = 0;  // the engine's item index, the record's position
};
bool operator<(const EntryKey& a, const EntryKey& b);

// One extractor run: the marker its in-progress entries carry (in the disk
// tier's `completed` column), so that only that run appends to them. Never
// 0 (0 marks a complete entry), unique across processes and time (random),
// unlike a thread id, which the system hands out again.
using RunId = std::int64_t;
RunId NewRunId();

// The text the cache files an archive under when a wide request names it:
// the path's ANSI text when that text gives the path back, so that a narrow
// and a wide request of one file share what is cached of it; otherwise (a
// name the ANSI code page cannot hold, such as one of another script) a
// byte 0x01 and the path's UTF-16 units in hexadecimal, one text for one
// path. No ANSI text the narrow exports can open
// starts with that byte (Windows allows no control character in a name,
// and on Linux the ANSI text is the UTF-8 one, which every path that names
// a file gives back), so two archives whose ANSI texts are alike never
// share a key.
std::string CacheNameOf(const std::u16string& path);

// The key of the file at `path` as it is now.
ArchiveKey MakeArchiveKey(const std::string& path);
// The key from a status already read (the one read when the archive was
// opened, so that what is decoded from that open is filed under it).
ArchiveKey ArchiveKeyFrom(const std::string& path, const platform::FileStatus& status);

}  // namespace solid_cache
