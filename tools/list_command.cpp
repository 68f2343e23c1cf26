// spi-host list: the records of an archive, one line each, tab-separated.
#include <cstdio>

#include "platform/memory.h"
#include "platform/text.h"
#include "tools/commands.h"

namespace host {

namespace {

// Serves both record widths, as the FieldText overloads pick the conversion. The array must end
// with a record whose method starts with a zero byte; if that is the first one, the header and "#
// 0 items" are still printed.
template <class Record>
void PrintRecords(const Record* record) {
  std::printf("# position\tmethod\tcompsize\tfilesize\ttimestamp\tcrc\tpath\tname\n");
  std::size_t count = 0;
  for (; record->method[0] != 0; ++record, ++count) {
    using U = unsigned long long;
    std::printf("%llu\t%s\t%llu\t%llu\t%lld\t%08x\t%s\t%s\n", U{record->position}, MethodTag(record->method).c_str(),
                U{record->compsize}, U{record->filesize}, static_cast<long long>(record->timestamp), record->crc,
                FieldText(record->path).c_str(), FieldText(record->filename).c_str());
  }
  std::printf("# %zu items\n", count);
}

}  // namespace

int ListCommand(Plugin& plugin, const Args& args) {
  const bool wide = !args.empty() && args[0] == "--wide";
  // "--wide" alone gives size 1 where 2 is needed and fails here, so back() below is the archive
  // and not the flag.
  if (args.size() != (wide ? 2U : 1U)) return Fail("list: arguments", -1);
  const std::string& archive = args.back();
  HLOCAL listing = nullptr;
  if (wide) {
    const std::u16string source = platform::ToUtf16(archive, platform::CodePage::Ansi);
    // Needs no null check, since Plugin::Load refuses a module that lacks either listing export.
    const int code = plugin.getArchiveInfoW(source.c_str(), 0, 0, &listing);
    if (code != 0) return Fail("GetArchiveInfoW", code);
    PrintRecords(static_cast<const fileInfoW*>(listing));
  } else {
    const int code = plugin.getArchiveInfo(archive.c_str(), 0, 0, &listing);
    if (code != 0) return Fail("GetArchiveInfo", code);
    PrintRecords(static_cast<const fileInfo*>(listing));
  }
  // The printed records lie inside this block, so it is released only after the last one is read.
  platform::LocalRelease(listing);
  return 0;
}

}  // namespace host
