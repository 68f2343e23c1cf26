// spi-host: a command-line host for archive plug-ins. It loads a plug-in by
// path exactly as a picture viewer does (the system loader, exports looked up
// by name, every returned block freed with the host's own release) and prints
// what the plug-in answers.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "tools/commands.h"

namespace host {

int Fail(const char* what, int code) {
  std::fprintf(stderr, "spi-host: %s failed: %d (%s)\n", what, code, CodeInWords(code));
  return 1;
}

std::string MethodTag(const unsigned char* method) {
  std::string tag(reinterpret_cast<const char*>(method), strnlen(reinterpret_cast<const char*>(method), 7));
  const unsigned char marker = plugin::SolidMarkerOf(method);
  if (marker != plugin::kNoSolidMarker) tag += std::string("/") + static_cast<char>(marker);
  return tag;
}

std::string FieldText(const char* field) {
  const std::string ansi(field, strnlen(field, 200));
  return platform::FromUtf16(platform::ToUtf16(ansi, platform::CodePage::Ansi), platform::CodePage::Utf8);
}

std::string FieldText(const char16_t* field) {
  std::size_t n = 0;
  while (n < 200 && field[n] != 0) ++n;
  return platform::FromUtf16(std::u16string(field, n), platform::CodePage::Utf8);
}

}  // namespace host

namespace {

struct Command {
  const char* name;
  int (*run)(host::Plugin&, const host::Args&);
  const char* usage;
};

const Command kCommands[] = {
    {"info", host::InfoCommand, "info PLUGIN [NAME...]"},
    {"list", host::ListCommand, "list PLUGIN [--wide] ARCHIVE"},
    {"get", host::GetCommand, "get PLUGIN ARCHIVE POSITION [DIR]"},
    {"walk", host::WalkCommand, "walk PLUGIN [--wide] ARCHIVE [--times N]"},
    {"dump", host::DumpCommand, "dump PLUGIN ARCHIVE DIR"},
    {"shelf", host::ShelfCommand, "shelf PLUGIN ARCHIVE... [--linger SECONDS]"},
    {"config", host::ConfigCommand, "config PLUGIN [MODE]"},
};

int Usage() {
  for (const Command& c : kCommands) std::fprintf(stderr, "usage: spi-host %s\n", c.usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    host::Plugin plugin;
    if (!plugin.Load(argv[2])) {
      std::fprintf(stderr, "spi-host: cannot load the plug-in %s\n", argv[2]);
      return 1;
    }
    return command.run(plugin, host::Args(argv + 3, argv + argc));
  }
  return Usage();
}
