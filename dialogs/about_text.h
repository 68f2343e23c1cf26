// What the about box (dialog 102) says, line by line, on both targets: the
// plug-in's title and build and the engine module's version. A missing
// engine or one without a readable version gives an empty version, never an
// error: the box always opens.
#pragma once

#include <string>
#include <vector>

namespace dialogs {

// The engine module's FileVersion, or empty when no engine module is found
// or it has no readable version.
std::string EngineVersionText();
// The FileVersion (translation 0) of the module file at `path`; empty when
// it has no readable version block.
std::string ModuleFileVersion(const std::string& path);

// Title and version, the build, the two attribution lines, what the plug-in
// is, and the engine module's version.
std::vector<std::string> AboutLines(const std::string& engineVersion);

}  // namespace dialogs
