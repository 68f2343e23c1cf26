// Fill reads the live objects (the settings' switches, the solid cache's
// limits and folder); Apply writes back only what differs, the folder
// first, as it is the one step that can fail.
#include "dialogs/solid_form.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "dialogs/applied_settings.h"
#include "dialogs/decimal_text.h"
#include "dialogs/folder_creation.h"
#include "platform/files.h"

namespace dialogs {

namespace {

using platform::MessageAnswer;
using platform::MessageButtons;

constexpr char kConfirmationCaption[] = "tavu_s.spi confirmation";
constexpr char kClearQuestion[] = "Do you want to clear cache contents?";

// A checked box stores 1, a cleared one 0; any other stored non-zero value
// shows checked and becomes 1 only when the form is applied.
bool StoreFlag(std::int32_t* flag, bool checked) {
  const std::int32_t value = checked ? 1 : 0;
  if (*flag == value) return false;
  *flag = value;
  return true;
}

bool StoreNumber(std::int32_t* holder, const std::string& text) {
  const std::int32_t value = ParseDecimal(text);
  if (*holder == value) return false;
  *holder = value;
  return true;
}

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The cache moved to `wanted`; when that raises, it is moved back to `before`
// (which has lost its files to the attempt) and the error goes on.
void MoveCacheFolder(solid_cache::SolidCache& cache, const std::string& wanted, const std::string& before) {
  try {
    cache.SetFolder(wanted);
  } catch (...) {
    if (!before.empty()) {
      try {
        cache.SetFolder(before);
      } catch (...) {
        // Told with the first error: the caller names the folder in use.
      }
    }
    throw;
  }
}

}  // namespace

SolidForm FillSolidDialog(const LiveObjects& live) {
  const std::shared_ptr<const config::Settings> settings = live.settings.Current();
  const config::CacheSettings cache = CurrentCacheSettings(live);
  SolidForm form;
  form.solid7z = settings->solid7z != 0;
  form.solidrar = settings->solidrar != 0;
  form.lookahead = std::to_string(cache.lookahead);
  form.memory = std::to_string(cache.memory);
  form.disk = std::to_string(cache.disk);
  form.purgeMemory = std::to_string(cache.purgeMemory);
  form.purgeDisk = std::to_string(cache.purgeDisk);
  form.folder = cache.folder;
  return form;
}

bool ApplySolidDialog(const LiveObjects& live, const SolidForm& form) {
  bool changed = false;
  config::CacheSettings cache = CurrentCacheSettings(live);
  // The folder goes first, as it is the one step that can fail: a failure
  // then leaves every value as it was, and the form can simply stay open.
  if (form.folder != cache.folder) {
    MoveCacheFolder(live.cache, form.folder, cache.folder);
    changed = true;
  } else if (!cache.folder.empty() && !live.cache.diskUsable()) {
    // The same folder, whose database could not be had (it may have been
    // missing, and CheckCacheFolder has just made it): tried again. Nothing
    // changed, so a failure leaves the tier as it was and is not told.
    try {
      live.cache.SetFolder(cache.folder);
    } catch (const std::exception&) {
    }
  }

  const std::shared_ptr<const config::Settings> settings = live.settings.Current();
  std::int32_t solid7z = settings->solid7z;
  std::int32_t solidrar = settings->solidrar;
  const bool flagsChanged = StoreFlag(&solid7z, form.solid7z) | StoreFlag(&solidrar, form.solidrar);
  if (flagsChanged) {
    live.settings.Update([&](config::Settings& s) {
      s.solid7z = solid7z;
      s.solidrar = solidrar;
    });
  }
  bool limitsChanged = StoreNumber(&cache.lookahead, form.lookahead);
  limitsChanged |= StoreNumber(&cache.memory, form.memory);
  limitsChanged |= StoreNumber(&cache.disk, form.disk);
  limitsChanged |= StoreNumber(&cache.purgeMemory, form.purgeMemory);
  limitsChanged |= StoreNumber(&cache.purgeDisk, form.purgeDisk);
  if (limitsChanged) ApplyCacheLimits(live, cache);
  return changed || flagsChanged || limitsChanged;
}

std::string TryApplySolidDialog(const LiveObjects& live, const SolidForm& form, bool* changed) {
  *changed = false;
  try {
    *changed = ApplySolidDialog(live, form);
    return {};
  } catch (...) {
    const std::string what = ErrorText(std::current_exception());
    const std::string now = live.cache.folder();
    return "Cache folder: " + form.folder + " cannot be used (" + what + ").\nThe cache stays in " +
           (now.empty() ? std::string("memory only") : now) + ".";
  }
}

bool AcceptSolidDialog(const LiveObjects& live, const SolidForm& form, config::AskUser ask) {
  if (!CheckFieldLengths(form, ask)) return false;
  if (!CheckCacheFolder(form.folder, ask)) return false;
  bool changed = false;
  const std::string error = TryApplySolidDialog(live, form, &changed);
  if (!error.empty()) {
    ask(error, config::kMessageCaption, MessageButtons::ErrorOk);
    return false;
  }
  if (changed) SaveSettings(live);
  return true;
}

void ClearCacheAsked(const LiveObjects& live, config::AskUser ask) {
  if (ask(kClearQuestion, kConfirmationCaption, MessageButtons::PlainYesNo) != MessageAnswer::Yes) return;
  const std::string error = TryClearSolidCache(live);
  if (!error.empty()) ask(error, config::kMessageCaption, MessageButtons::ErrorOk);
}

std::string TryClearSolidCache(const LiveObjects& live) {
  try {
    live.cache.Clear();
    return {};
  } catch (...) {
    return "The cache could not be cleared (" + ErrorText(std::current_exception()) + ").";
  }
}

bool CheckFieldLengths(const SolidForm& form, config::AskUser ask) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"Look-ahead", &form.lookahead}, {"Memory", &form.memory},         {"Disk", &form.disk},
      {"Memory purge", &form.purgeMemory}, {"Disk purge", &form.purgeDisk}, {"Cache folder", &form.folder},
  };
  for (const auto& field : fields) {
    if (field.second->size() <= kFieldLimit) continue;
    ask(std::string(field.first) + ": the text is longer than " + std::to_string(kFieldLimit) +
            " characters and is not taken.",
        config::kMessageCaption, MessageButtons::ErrorOk);
    return false;
  }
  return true;
}

bool CheckCacheFolder(const std::string& folder, config::AskUser ask) {
  platform::FileStatus status;
  if (!platform::QueryFileStatus(folder, &status)) {
    if (ask("Directory: " + folder + " is not found, create?", config::kMessageCaption, MessageButtons::PlainYesNo) !=
        MessageAnswer::Yes) {
      return false;
    }
    if (CreateFolderWithParents(folder)) return true;
    ask("Directory: " + folder + " can't be created.", config::kMessageCaption, MessageButtons::ErrorOk);
    return false;
  }
  if (status.isDirectory()) return true;
  ask("Path: " + folder + " already exists and is not a directory.", config::kMessageCaption, MessageButtons::ErrorOk);
  return false;
}

}  // namespace dialogs
