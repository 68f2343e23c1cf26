// How many threads the engine decodes an archive's solid blocks with. With
// one, the items of a block come out as they are decoded; with the engine's
// default (one per processor), a block that was compressed in several parts
// decodes faster, but its items come out only when most of it is decoded.
#pragma once

#include <cstdint>

#include "engine/engine_abi.h"

namespace engine {

// `threads` 0: the engine's default. A handler that takes no thread count
// decodes as it would anyway. Holds for the archive object's later
// extractions.
void SetDecodingThreads(IInArchive* archive, std::uint32_t threads);

}  // namespace engine
