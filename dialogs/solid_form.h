// The solid-cache form (dialog 104) apart from how it is drawn: what it
// shows of the live objects, the checks its OK makes, what it stores, and
// its "Cache clear..." button. Both UIs (the Win32 dialog, the Linux
// terminal form) run it as one piece.
//
// Invariant of every OK: either the form may close and what differed is
// stored, or it stays open and nothing has been stored. Every message goes
// through an AskUser function with the caption "tavu_s", except the
// confirmation before clearing the cache.
#pragma once

#include <cstddef>
#include <string>

#include "config/ask_user.h"
#include "dialogs/live_objects.h"

namespace dialogs {

// The numbers are texts as the user typed them.
struct SolidForm {
  bool solid7z = true;
  bool solidrar = true;
  std::string lookahead, memory, disk, purgeMemory, purgeDisk;
  std::string folder;
};

SolidForm FillSolidDialog(const LiveObjects& live);
// Stores every value that differs from the live one; true when any did. A
// changed folder goes to the cache's SetFolder first, before any other
// value is stored: when it raises, the old folder is put back (live and
// working as before), nothing else is stored, and the error propagates.
// An unchanged folder whose database could not be had is tried again
// quietly (it may just have been made), which counts as no change. The
// numbers are read by ParseDecimal (dialogs/decimal_text.h).
bool ApplySolidDialog(const LiveObjects& live, const SolidForm& form);
// ApplySolidDialog with its error caught: empty when it went through, else
// the text to show the user (what failed and where the cache stays).
std::string TryApplySolidDialog(const LiveObjects& live, const SolidForm& form, bool* changed);
// The form's OK, as both UIs run it; true when the form may close. The
// field lengths (CheckFieldLengths), then the folder (CheckCacheFolder, even
// when unchanged), then TryApplySolidDialog, whose error is shown with the
// error icon; after a change, SaveSettings (result not examined). On false
// the form stays open, and nothing has been stored.
bool AcceptSolidDialog(const LiveObjects& live, const SolidForm& form, config::AskUser ask);

// "Cache clear...": asks "Do you want to clear cache contents?" (caption
// "tavu_s.spi confirmation", Yes and No, no icon); on Yes empties both tiers.
// An error of the clear is shown with the error icon; the folder stays the
// one in use. The settings are not touched.
void ClearCacheAsked(const LiveObjects& live, config::AskUser ask);
// The clear alone: empty when it went through, else the text to show.
std::string TryClearSolidCache(const LiveObjects& live);

// The longest text a field of the form takes; a longer one is refused with
// a message instead of being cut (a cut folder text would name another
// folder, a cut number another number).
inline constexpr std::size_t kFieldLimit = 2047;
// False, after telling the user which field is too long, when any text of
// the form is longer than kFieldLimit.
bool CheckFieldLengths(const SolidForm& form, config::AskUser ask);

// Whether `folder` may be the cache folder, asking the user to create it
// when it does not exist (CreateFolderWithParents, dialogs/folder_creation.h).
bool CheckCacheFolder(const std::string& folder, config::AskUser ask);

}  // namespace dialogs
