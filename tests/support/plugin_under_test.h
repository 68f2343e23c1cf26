// The built plug-in, loaded once per test program the way a host loads it.
#pragma once

#include <string>

#include "tools/plugin_api.h"

namespace testing_support {

// The module under test (TAVU_PLUGIN_PATH), loaded on first use.
host::Plugin& PluginUnderTest();

// Text helpers for the wide exports.
std::u16string Wide(const std::string& utf8);
std::string Utf8(const std::u16string& text);
// UTF-8 text in the narrow exports' code page (the same on Linux).
std::string Narrow(const std::string& utf8);

}  // namespace testing_support
