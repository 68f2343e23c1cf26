// The lock of one archive in the cache folder (platform/extractor_lock.h):
// which part of the folder's lock stands for an archive, and whether a run
// holds it now. A run holds its archive's lock for as long as it may write
// the archive's entries (run_locks.h), so what an archive whose lock is free
// has in progress was left by a run that is gone.
//
// Invariants: an archive's part lies far above the decode slots' parts (1 to
// kDecodeSlots), and is the same in every process and every build for the
// same key (path, size and time), so that all of them exclude each other.
// Two archives that share a part only take turns.
#pragma once

#include <cstdint>
#include <string>

#include "solid_cache/cache_keys.h"

namespace solid_cache {

// The part of the folder's lock that is the archive's.
std::uint64_t ArchiveLockPart(const ArchiveKey& key);

// Whether no run decodes the archive into the folder of `lockName` now (its
// lock is free); false when that cannot be told.
bool NoRunDecodes(const std::string& lockName, const ArchiveKey& key);

}  // namespace solid_cache
