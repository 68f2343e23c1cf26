// The commands of spi-host, one function each. `args` are the command's own
// arguments after the plug-in path; the result is the exit status.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/plugin_api.h"

namespace host {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// GetFile's output kind for a block in memory.
inline constexpr std::uint32_t kMemoryMode = 0x100;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int InfoCommand(Plugin& plugin, const Args& args);
int ListCommand(Plugin& plugin, const Args& args);  // [--wide] ARCHIVE
int GetCommand(Plugin& plugin, const Args& args);   // ARCHIVE POSITION [DIR]
int WalkCommand(Plugin& plugin, const Args& args);  // [--wide] ARCHIVE [--times N]
int DumpCommand(Plugin& plugin, const Args& args);  // ARCHIVE DIR
int ShelfCommand(Plugin& plugin, const Args& args);  // ARCHIVE... [--linger SECONDS]
int ConfigCommand(Plugin& plugin, const Args& args);  // [MODE]

// Prints "spi-host: WHAT failed: CODE (words)" and gives the exit status 1.
int Fail(const char* what, int code);

// A record field as UTF-8 text for printing.
std::string FieldText(const char* field);
std::string FieldText(const char16_t* field);
std::string MethodTag(const unsigned char* method);

}  // namespace host
