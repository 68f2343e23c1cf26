// spi-host: a command-line host for archive plug-ins. It loads a plug-in by
// path exactly as a picture viewer does (the system loader, exports looked up
// by name, every returned block freed with the host's own release) and prints
// what the plug-in answers.
//
//   spi-host info PLUGIN [NAME...]
//   spi-host list [--wide] PLUGIN ARCHIVE
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/text.h"
#include "tools/plugin_api.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: spi-host info PLUGIN [NAME...]\n"
               "       spi-host list [--wide] PLUGIN ARCHIVE\n");
  return 2;
}

int Fail(const char* what, int code) {
  std::fprintf(stderr, "spi-host: %s failed: %d (%s)\n", what, code, host::CodeInWords(code));
  return 1;
}

std::string MethodTag(const unsigned char* method) {
  std::string tag(reinterpret_cast<const char*>(method), strnlen(reinterpret_cast<const char*>(method), 7));
  if (tag == "7zip_s" && method[7] != 0) tag += std::string("/") + static_cast<char>(method[7]);
  return tag;
}

template <class Char>
std::string Utf8Field(const Char* field) {
  std::size_t n = 0;
  while (n < 200 && field[n] != 0) ++n;
  if constexpr (sizeof(Char) == 1) {
    return std::string(field, n);
  } else {
    return platform::FromUtf16(std::u16string(field, n), platform::CodePage::Ansi);
  }
}

template <class Record>
void PrintRecords(const Record* record) {
  std::printf("# position\tmethod\tcompsize\tfilesize\ttimestamp\tcrc\tpath\tname\n");
  std::size_t count = 0;
  for (; record->method[0] != 0; ++record, ++count) {
    std::printf("%u\t%s\t%u\t%u\t%d\t%08x\t%s\t%s\n", record->position, MethodTag(record->method).c_str(),
                record->compsize, record->filesize, record->timestamp, record->crc,
                Utf8Field(record->path).c_str(), Utf8Field(record->filename).c_str());
  }
  std::printf("# %zu items\n", count);
}

int Info(host::Plugin& plugin, int argc, char** argv) {
  if (plugin.getPluginInfo == nullptr) return Fail("GetPluginInfo lookup", -1);
  char buffer[4096];
  for (int index = 0;; ++index) {
    const int length = plugin.getPluginInfo(index, buffer, sizeof buffer);
    if (length <= 0) break;
    std::printf("%d\t%s\n", index, buffer);
  }
  for (int i = 0; i < argc; ++i) {
    const int verdict = plugin.isSupported != nullptr ? plugin.isSupported(argv[i], 0) : 0;
    std::printf("supported\t%s\t%s\n", verdict != 0 ? "yes" : "no", argv[i]);
  }
  return 0;
}

int List(host::Plugin& plugin, const char* archive, bool wide) {
  host::HLOCAL listing = nullptr;
  if (wide) {
    const std::u16string source = platform::ToUtf16(archive, platform::CodePage::Ansi);
    const int code = plugin.getArchiveInfoW(source.c_str(), 0, 0, &listing);
    if (code != 0) return Fail("GetArchiveInfoW", code);
    PrintRecords(static_cast<const host::fileInfoW*>(listing));
  } else {
    const int code = plugin.getArchiveInfo(archive, 0, 0, &listing);
    if (code != 0) return Fail("GetArchiveInfo", code);
    PrintRecords(static_cast<const host::fileInfo*>(listing));
  }
  platform::LocalRelease(listing);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  std::vector<char*> args(argv + 2, argv + argc);
  bool wide = false;
  if (!args.empty() && std::strcmp(args[0], "--wide") == 0) {
    wide = true;
    args.erase(args.begin());
  }
  if (args.empty()) return Usage();
  host::Plugin plugin;
  if (!plugin.Load(args[0])) {
    std::fprintf(stderr, "spi-host: cannot load the plug-in %s\n", args[0]);
    return 1;
  }
  if (command == "info") return Info(plugin, static_cast<int>(args.size()) - 1, args.data() + 1);
  if (command == "list" && args.size() == 2) return List(plugin, args[1], wide);
  return Usage();
}
