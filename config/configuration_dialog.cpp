#include "config/configuration_dialog.h"

namespace config {

// The dialogs come with the settings they change.
void ShowConfigurationDialog(void*, int) {}

}  // namespace config
