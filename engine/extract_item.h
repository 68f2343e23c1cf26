// One item of an open archive decoded end to end into the request's target,
// with password retries.
#pragma once

#include "engine/engine_abi.h"
#include "engine/item_target.h"
#include "engine/password_prompt.h"

namespace engine {

// How an item's extraction ended.
enum class ExtractOutcome {
  Delivered,    // the engine finished the item without an error, every byte
                // reached the target and the target is whole
  Failed,       // the engine reported an error, or the item was not delivered whole
  OutOfMemory,  // the target could not get the memory the item needs, or the
                // engine its own (its decode ended with E_OUTOFMEMORY)
};

// Decodes item `index` of `archive` into `target`, which the caller has
// opened and finishes or discards after. `askOwnPassword`: the archive asks
// for its own password rather than one remembered from another archive (the
// items of a solid RAR archive). The caller keeps and releases the archive.
ExtractOutcome ExtractItem(IInArchive* archive, UInt32 index, ItemTarget& target, bool askOwnPassword,
                           PasswordPrompt& prompt);

}  // namespace engine
