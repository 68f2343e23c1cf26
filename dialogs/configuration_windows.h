// The configuration dialog, the solid-cache dialog and the about box as the
// Windows target draws them (dialogs 101, 104 and 102): modal, owned by
// `parent`, returning when they close. `mode` 0 is the about box, any other
// value the configuration dialog. Only the Windows target has them
// (configuration_windows_win32.cpp); the Linux module shows the same forms on
// its terminal (dialogs/terminal_form.h) and never calls this.
#pragma once

#include "dialogs/live_objects.h"

namespace dialogs {

void ShowConfigurationWindows(const LiveObjects& live, void* parent, int mode);

}  // namespace dialogs
