// Borrowing an archive for one request (engine::KeptArchives), the way every
// request that reads an archive file does it: when the borrow finds that
// the path names another file than the one kept open for it, what the cache
// filed under the path's key goes, if the key is still the same (the file
// was replaced or rewritten with its size and time put back), since the key
// cannot tell the two files apart.
#pragma once

#include <string>

#include "engine/kept_archives.h"

namespace solid_cache {

engine::KeptArchives::Lease BorrowArchive(const std::u16string& path);

}  // namespace solid_cache
