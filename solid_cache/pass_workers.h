// The passes of one attempt of a run (run_plan.h), decoded by a few workers
// at once. A block of a solid archive is a stream of its own, so blocks
// decode independently: each worker has an archive object, an engine
// callback and a sink of its own (one archive object decodes one stream at
// a time), and takes the next pass nobody has taken, in the plan's order:
// the asked block first, the blocks after it next.
//
// The first worker decodes on the calling thread, the run's, where the
// progress window lives; once it has no pass left it keeps the window alive
// until the others are done. The others decode on threads of their own,
// all ended when DecodePasses returns. Every worker stops taking passes
// once the run is cancelled or gives way.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine_abi.h"

namespace engine {
class CExtractCallbackImp;
}

namespace solid_cache {

class RunSink;

struct PassWorker {
  engine::IInArchive* archive = nullptr;
  engine::CExtractCallbackImp* callback = nullptr;  // set up with `sink`
  RunSink* sink = nullptr;
};

// S_OK when every pass was decoded and none failed; else a failure of one.
// `workers` is not empty. A worker whose thread cannot be started decodes
// nothing; the others take its passes.
HRESULT DecodePasses(const std::vector<std::vector<std::uint32_t>>& passes, const std::vector<PassWorker>& workers);

}  // namespace solid_cache
