// The user's home folder, from which the Linux room derives the per-user
// folders it names when nothing else names them.
#pragma once

#include <string>

namespace platform::posix {

// HOME when it is absolute, else the user's entry in the password database;
// empty when neither names one.
std::string HomeFolder();

}  // namespace platform::posix
