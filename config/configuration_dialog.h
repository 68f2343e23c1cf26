// The configuration dialog (and, for mode 0, the about box).
#pragma once

namespace config {

// Modal with `parent` as owner; returns when the dialog closes.
void ShowConfigurationDialog(void* parent, int mode);

}  // namespace config
