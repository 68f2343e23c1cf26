// The configuration form (dialog 101) apart from how it is drawn: what it
// shows of the live objects and what its OK changes in them. The Win32
// dialog and the Linux terminal form both fill their controls from this
// record and hand it back, so the logic of Fill and Apply is one piece,
// tested once.
//
// Every message goes through an AskUser function (config/ask_user.h), with
// the caption "tavu_s".
#pragma once

#include <string>
#include <vector>

#include "config/ask_user.h"
#include "config/ini_places.h"
#include "dialogs/live_objects.h"

namespace dialogs {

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
ConfigForm FillConfigDialog(const LiveObjects& live);
// The form into the live settings: the lines' flags, the user-defined
// extensions (read whole: this field has no length limit), the stay-on-top
// flag, and the settings file's place (MoveSettingsFile, which tells the
// user through `ask` when it fails). The places are those of this module's
// file unless given.
void ApplyConfigDialog(const LiveObjects& live, const ConfigForm& form, config::AskUser ask);
void ApplyConfigDialog(const LiveObjects& live, const ConfigForm& form, const config::IniPlaces& places,
                       config::AskUser ask);
// The form's OK: ApplyConfigDialog, then SaveSettings, whose result is not
// examined (a failed move has been told already).
void AcceptConfigDialog(const LiveObjects& live, const ConfigForm& form, config::AskUser ask);
void AcceptConfigDialog(const LiveObjects& live, const ConfigForm& form, const config::IniPlaces& places,
                        config::AskUser ask);

}  // namespace dialogs
