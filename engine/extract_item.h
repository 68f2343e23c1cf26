// One item of an open archive decoded end to end into a memory block or a
// file, with password retries and removal of the output on failure.
#pragma once

#include "engine/engine_abi.h"
#include "engine/item_output.h"
#include "engine/password_prompt.h"

namespace engine {

// The host's result codes that an item extraction ends with.
enum ExtractResult : int {
  kExtracted = 0,
  kExtractNoMemory = 4,   // the memory block cannot be allocated or grown
  kExtractFailed = 6,     // the engine reported an error, or the item was not delivered whole
  kExtractNoOutput = 9,   // the output file cannot be created
};

// Decodes item `index` of `archive` into `output`, which is opened here with
// `expectedSize` (the item's size, 0 when unknown).
// `method` is the item's 8-byte method tag from its listing record. On any
// result but kExtracted nothing of the output is left: no block in the
// handle variable, no file. The caller keeps and releases the archive.
int ExtractItem(IInArchive* archive, UInt32 index, UInt64 expectedSize, ItemOutput& output,
                const unsigned char* method, PasswordPrompt& prompt = PasswordPrompt::Instance());

}  // namespace engine
