// The plug-in's numbered information texts and the support test by name,
// both answered from one extension table: the exports' forms take the table
// of the module's settings in force (plugin/module_objects.h) once per call,
// so a call sees one table however the settings change meanwhile.
#pragma once

#include <string>
#include <vector>

#include "config/extension_table.h"

namespace plugin {

// "00AM", the description, then for every format name with an enabled
// extension its filter ("*.a;*.b") and its name + " files", the names in
// byte order; last, when the user-defined set is not empty, its filter and
// "User-defined".
std::vector<std::string> PluginInfoTexts(const config::ExtensionTable& table);

// Copies text `index` into `buffer` as lstrcpynA does (at most
// bufferLength - 1 characters and a terminator) and gives the length copied;
// 0, with the buffer untouched, for an index outside the list or a buffer
// that holds not even the terminator.
int CopyPluginInfo(const config::ExtensionTable& table, int index, char* buffer, int bufferLength);
int CopyPluginInfo(int index, char* buffer, int bufferLength);

bool IsSupportedName(const config::ExtensionTable& table, const char* fileName);
// The same question of a UTF-16 name: the answer IsSupportedName gives for
// the name's extension in the ANSI code page.
bool IsSupportedName(const config::ExtensionTable& table, const char16_t* fileName);
bool IsSupportedName(const char* fileName);
bool IsSupportedName(const char16_t* fileName);

}  // namespace plugin
