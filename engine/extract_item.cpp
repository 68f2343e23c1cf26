#include "engine/extract_item.h"

#include <cstring>

#include "engine/com.h"
#include "engine/extract_callback.h"

namespace engine {

namespace {

// "7zip_s" with the marker 'R': an item of a solid archive that is not 7z.
bool IsSolidRarTag(const unsigned char* method) {
  // strncmp stops at the first difference, so a shorter tag is not read past its end.
  return method != nullptr && std::strncmp(reinterpret_cast<const char*>(method), "7zip_s", 7) == 0 && method[7] == 'R';
}

}  // namespace

int ExtractItem(IInArchive* archive, UInt32 index, UInt64 expectedSize, ItemOutput& output,
                const unsigned char* method, PasswordPrompt& prompt) {
  ComPtr<CExtractCallbackImp> callback(new CExtractCallbackImp(prompt));
  switch (output.Open(expectedSize)) {
    case ItemOutput::OpenResult::NoMemory: return kExtractNoMemory;
    case ItemOutput::OpenResult::CannotCreate: return kExtractNoOutput;
    case ItemOutput::OpenResult::Ok: break;
  }
  callback->Setup(&output, static_cast<Int32>(index), nullptr);

  // A solid RAR archive asks for its own password rather than the one
  // remembered from another archive.
  if (IsSolidRarTag(method) && !prompt.IsPasswordConfirmed()) prompt.ForgetPassword();

  bool delivered = false;
  while (true) {
    callback->ResetCounts();
    const HRESULT result = archive->Extract(&index, 1, 0, callback.get());
    // The item counts as delivered only when the engine finished it without
    // an error, every byte reached the output, as many as the record states,
    // and the engine itself did not fail: a run that stops early, or an item
    // whose data falls short of its record, must not pass as whole.
    delivered = callback->errorCount() == 0 && callback->targetCompleted() && !output.failed() && output.whole() &&
                result >= 0;
    // Another attempt can only help when this one used a password: an item
    // that fails without one (a password asked while the archive was opened
    // still counts for the prompt) would fail the same way for ever.
    if (delivered || !prompt.ShouldRetry() || !callback->passwordAsked()) break;
  }

  if (delivered && !output.Finish()) {
    prompt.EndItem();
    return output.toMemory() ? kExtractNoMemory : kExtractNoOutput;
  }
  // An item of unknown size that outgrew the memory the host can get is a
  // memory failure, like a block of known size that cannot be had.
  const bool noMemory = !delivered && output.outOfMemory();
  if (!delivered) output.Discard();
  prompt.EndItem();
  if (noMemory) return kExtractNoMemory;
  return delivered ? kExtracted : kExtractFailed;
}

}  // namespace engine
