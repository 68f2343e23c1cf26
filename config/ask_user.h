// How the settings' code and the configuration forms ask the user: through
// one plain function, so that each UI shows a message its own way (owned by
// its dialog on Windows, on the terminal on Linux) and the tests can answer
// from a script.
#pragma once

#include <string>

#include "platform/message_box.h"

namespace config {

// The caption of the messages about the settings and their forms.
inline constexpr char kMessageCaption[] = "tavu_s";

using AskUser = platform::MessageAnswer (*)(const std::string& text, const std::string& caption,
                                            platform::MessageButtons buttons);

// Answers NoAnswer at once: for places where no one may be asked.
inline platform::MessageAnswer NobodyToAsk(const std::string&, const std::string&, platform::MessageButtons) {
  return platform::MessageAnswer::NoAnswer;
}

}  // namespace config
