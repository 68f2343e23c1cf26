// What the plug-in's own windows show and change, apart from how they are
// drawn: the configuration form (dialog 101), the solid-cache form
// (dialog 104) and the about text (dialog 102). The Win32 dialogs and the
// Linux terminal form both fill their controls from these records and hand
// them back, so the logic of Fill and Apply is one piece, tested once.
//
// Every message goes through an AskUser function, so that each UI shows it
// its own way (owned by its dialog on Windows, on the terminal on Linux) and
// the tests can answer from a script. Messages of the forms have the caption
// "tavu_s", except the confirmation before clearing the cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/settings.h"

namespace dialogs {

// Dialog 101.
struct ConfigForm {
  struct Line {
    std::string text;       // "*." + extension padded to 8, then the format names joined by ", "
    std::string extension;  // the table entry the line shows
    bool selected = false;  // the entry is enabled
  };
  std::vector<Line> lines;  // in table order
  std::string userExtensions;
  bool topMost = false;  // "Stay password dialog on top"
  bool perUser = false;  // "Per-user configuration (ini in AppData)": the shared flag is off
};

// The form as the live settings give it.
ConfigForm FillConfigDialog();
// The form into the live settings: the lines' flags, the user-defined
// extensions (read whole: this field has no length limit), the stay-on-top
// flag, and the settings file's place (MoveSettingsFile, which tells the
// user through `ask` when it fails). The places are those of this module's
// file unless given.
void ApplyConfigDialog(const ConfigForm& form, config::AskUser ask);
void ApplyConfigDialog(const ConfigForm& form, const config::IniPlaces& places, config::AskUser ask);
// The form's OK: ApplyConfigDialog, then SaveSettings, whose result is not
// examined (a failed move has been told already).
void AcceptConfigDialog(const ConfigForm& form, config::AskUser ask);
void AcceptConfigDialog(const ConfigForm& form, const config::IniPlaces& places, config::AskUser ask);

// Dialog 104. The numbers are texts as the user typed them.
struct SolidForm {
  bool solid7z = true;
  bool solidrar = true;
  std::string lookahead, memory, disk, purgeMemory, purgeDisk;
  std::string folder;
};

SolidForm FillSolidDialog();
// Stores every value that differs from the live one; true when any did. A
// changed folder goes to the cache's SetFolder first, before any other
// value is stored: when it raises, the old folder is put back (live and
// working as before), nothing else is stored, and the error propagates.
// An unchanged folder whose database could not be had is tried again
// quietly (it may just have been made), which counts as no change.
bool ApplySolidDialog(const SolidForm& form);
// ApplySolidDialog with its error caught: empty when it went through, else
// the text to show the user (what failed and where the cache stays).
std::string TryApplySolidDialog(const SolidForm& form, bool* changed);
// The form's OK, as both UIs run it; true when the form may close. The
// field lengths (CheckFieldLengths), then the folder (CheckCacheFolder, even
// when unchanged), then TryApplySolidDialog, whose error is shown with the
// error icon; after a change, SaveSettings (result not examined). On false
// the form stays open, and nothing has been stored.
bool AcceptSolidDialog(const SolidForm& form, config::AskUser ask);

// "Cache clear...": asks "Do you want to clear cache contents?" (caption
// "tavu_s.spi confirmation", Yes and No, no icon); on Yes empties both tiers.
// An error of the clear is shown with the error icon; the folder stays the
// one in use. The settings are not touched.
void ClearCacheAsked(config::AskUser ask);
// The clear alone: empty when it went through, else the text to show.
std::string TryClearSolidCache();

// A decimal text as a standard text-to-integer conversion reads it: leading
// white space skipped, an optional sign, the digits that follow; no digits
// give 0; beyond the 32-bit range the nearest end of it.
std::int32_t ParseDecimal(const std::string& text);

// The longest text a field of the solid-cache form takes; a longer one is
// refused with a message instead of being cut (a cut folder text would name
// another folder, a cut number another number).
inline constexpr std::size_t kFieldLimit = 2047;
// False, after telling the user which field is too long, when any text of
// the form is longer than kFieldLimit.
bool CheckFieldLengths(const SolidForm& form, config::AskUser ask);

// Whether `folder` may be the cache folder, asking the user (caption
// "tavu_s") to create it when it does not exist; every message goes through
// `ask`. See CreateFolderWithParents.
bool CheckCacheFolder(const std::string& folder, config::AskUser ask);
// Creates the folder and every missing parent: walks up until a level can
// be created or exists, then down to the whole path. A trailing separator
// is dropped, except from a root ("C:\" on Windows, "/" on Linux), which
// counts as there. Separators are found by the ANSI code page's rules, so
// the trail byte of a double-byte character is no separator.
bool CreateFolderWithParents(const std::string& folder);

// The about box: the engine module's FileVersion, or empty when no engine
// module is found or it has no readable version.
std::string EngineVersionText();
// The FileVersion (translation 0) of the module file at `path`; empty when
// it has no readable version block.
std::string ModuleFileVersion(const std::string& path);

// The about text, line by line: title and version, the build, the two
// attribution lines, what the plug-in is, and the engine module's version.
std::vector<std::string> AboutLines(const std::string& engineVersion);

}  // namespace dialogs
