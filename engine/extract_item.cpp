#include "engine/extract_item.h"

#include "engine/com.h"
#include "engine/extract_callback.h"

namespace engine {

ExtractOutcome ExtractItem(IInArchive* archive, UInt32 index, ItemTarget& target, bool askOwnPassword,
                           PasswordPrompt& prompt) {
  ComPtr<CExtractCallbackImp> callback(new CExtractCallbackImp(prompt));
  callback->Setup(&target, static_cast<Int32>(index), nullptr);
  if (askOwnPassword && !prompt.IsPasswordConfirmed()) prompt.ForgetPassword();

  bool delivered = false;
  HRESULT lastResult = S_OK;
  while (true) {
    callback->ResetCounts();
    const HRESULT result = archive->Extract(&index, 1, 0, callback.get());
    lastResult = result;
    // The item counts as delivered only when the engine finished it without
    // an error, every byte reached the target, as many as the record states,
    // and the engine itself did not fail: a run that stops early, or an item
    // whose data falls short of its record, must not pass as whole.
    delivered = callback->errorCount() == 0 && callback->targetCompleted() && !target.failed() && target.whole() &&
                result >= 0;
    // Another attempt can only help when this one used a password: an item
    // that fails without one (a password asked while the archive was opened
    // still counts for the prompt) would fail the same way for ever.
    if (delivered || !prompt.ShouldRetry() || !callback->passwordAsked()) break;
  }
  prompt.EndItem();
  if (delivered) return ExtractOutcome::Delivered;
  // An item of unknown size that outgrew the memory the host can get is a
  // memory failure, like a block of known size that cannot be had; and so
  // is a decode the engine could not get its own memory for (its
  // dictionary, its buffers), which it ends with E_OUTOFMEMORY.
  if (target.outOfMemory() || lastResult == E_OUTOFMEMORY) return ExtractOutcome::OutOfMemory;
  return ExtractOutcome::Failed;
}

}  // namespace engine
