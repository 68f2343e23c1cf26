#include "plugin/whole_archive.h"

#include <vector>

#include "plugin/module_objects.h"
#include "engine/password_prompt.h"
#include "plugin/listing.h"
#include "plugin/solid_archive_extract_callback.h"

namespace plugin {

int ExtractWholeArchive(const std::u16string& source, SolidDataCallback callback) {
  engine::PasswordPrompt& prompt = Module().prompt;
  if (!prompt.IsPasswordConfirmed()) prompt.ForgetPassword();

  std::vector<fileInfoW> records;
  const int listed = BuildRecords(source, &records);
  if (listed != kSuccess) return listed;
  if (records.empty()) return kSuccess;

  std::vector<engine::UInt32> indices;
  RecordMap recordMap;
  indices.reserve(records.size());
  for (const fileInfoW& record : records) {
    indices.push_back(record.position);
    recordMap.emplace(record.position, record);
  }

  // The callback goes before the archive and the table it was opened with.
  engine::KeptArchives::Lease opened = Module().cache.Borrow(source);
  if (!opened) return kFileReadError;

  engine::ComPtr<CSolidArchiveExtractCallbackImp> extract(
      new CSolidArchiveExtractCallbackImp(callback, recordMap, prompt));
  const HRESULT result =
      opened->archive->Extract(indices.data(), static_cast<engine::UInt32>(indices.size()), 0, extract.get());

  // A pass that failed perhaps for a wrong password forgets it: the next
  // request asks again rather than reusing it.
  if (extract->passwordMayBeWrong()) prompt.ForgetPassword();
  if (extract->errorCount() != 0 || result < 0) opened.Discard();
  if (extract->errorCount() != 0) return kFileReadError;
  if (extract->stopped()) return kSuccess;
  // Without a stop, every listed item must have arrived whole: an engine run
  // that fails or ends early is a failure even when no item reported one.
  if (result < 0 || extract->completedCount() != indices.size()) return kFileReadError;
  return kSuccess;
}

}  // namespace plugin
