// The body of the ConfigurationDlg export: the configuration dialog or, for
// mode 0, the about box. Windows draws them as dialogs
// (dialogs/configuration_windows.h); Linux asks the same on the
// controlling terminal (dialogs/terminal_form.h), and without a terminal
// shows nothing at all.
#pragma once

#include "dialogs/live_objects.h"

namespace dialogs {

// Modal with `parent` as owner; returns when the dialog closes. The dialogs
// show and change `live`.
void ShowConfigurationDialog(const LiveObjects& live, void* parent, int mode);

}  // namespace dialogs
