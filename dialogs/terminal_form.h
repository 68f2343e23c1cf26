// The configuration dialogs and the about box as forms in lines of text:
// what the Linux module shows on its controlling terminal in place of the
// Windows dialogs. They run on dialogs/config_form.h and
// dialogs/solid_form.h, so every answer
// changes exactly what the matching dialog control changes: OK applies and
// saves, Cancel keeps what "Load Default" and the solid-cache form's OK did.
// The end of input is Cancel.
#pragma once

#include <string>

#include "config/ask_user.h"
#include "config/ini_places.h"
#include "dialogs/live_objects.h"

namespace dialogs {

// Where the forms talk: the terminal, or a script in the tests.
class LineTerminal {
 public:
  virtual ~LineTerminal() = default;
  virtual void Say(const std::string& text) = 0;
  // One line without its end; false at the end of input.
  virtual bool ReadLine(std::string* line) = 0;
};

// The about text, then a wait for Enter.
void RunAboutForm(LineTerminal& terminal, const std::string& engineVersion);

// The configuration form, and from it the solid-cache form. Messages go
// through `ask`; the settings file's places are those of this module's file
// unless given.
void RunConfigurationForm(LineTerminal& terminal, const LiveObjects& live, config::AskUser ask);
void RunConfigurationForm(LineTerminal& terminal, const LiveObjects& live, const config::IniPlaces& places,
                          config::AskUser ask);

}  // namespace dialogs
