// spi-host shelf: a viewer opening a bookshelf, one archive after another,
// and showing only the first picture of each: the listing, then the item of
// the first record in memory, CRC-checked. With --linger the process stays
// loaded a while after the pass and reports the processor time it used
// meanwhile, which is the work the pass left running in the background (on
// Linux the module's runs stop when it is unloaded, so they show only while
// the host lingers).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// The process's processor time from getrusage where the system has it; the
// Windows build reports none (there the runs keep the module loaded anyway).
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#define TAVU_HOST_HAS_RUSAGE 1
#endif

#include "platform/memory.h"
#include "tools/commands.h"
#include "tools/crc32.h"

namespace host {

namespace {

// User and system time of the whole process (every thread, the module's
// included), in seconds; negative where the system does not tell.
struct ProcessorTime {
  double user = -1, system = -1;
};

ProcessorTime ProcessorTimeNow() {
  ProcessorTime time;
#ifdef TAVU_HOST_HAS_RUSAGE
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    time.user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    time.system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  }
#endif
  return time;
}

enum class FirstPicture { Ok, Mismatched, Unchecked, Failed };

// The first picture of `archive`: the listing, then the first record's item
// in memory, as a viewer that opens the archive shows it; `*seconds` is the
// time until the item came back.
FirstPicture ShowFirstPicture(Plugin& plugin, const std::string& archive, double* seconds) {
  const Clock::time_point start = Clock::now();
  HLOCAL listing = nullptr;
  const int listed = plugin.getArchiveInfo(archive.c_str(), 0, 0, &listing);
  if (listed != 0) {
    std::fprintf(stderr, "spi-host: shelf: %s: GetArchiveInfo failed: %d (%s)\n", archive.c_str(), listed,
                 CodeInWords(listed));
    platform::LocalRelease(listing);
    return FirstPicture::Failed;
  }
  const auto* records = static_cast<const fileInfo*>(listing);
  if (records == nullptr || records->method[0] == 0) {
    std::fprintf(stderr, "spi-host: shelf: %s: no items\n", archive.c_str());
    platform::LocalRelease(listing);
    return FirstPicture::Failed;
  }
  const fileInfo record = records[0];
  platform::LocalRelease(listing);

  HLOCAL block = nullptr;
  const int code = plugin.getFile(archive.c_str(), static_cast<HostLong>(record.position), &block, kMemoryMode,
                                  nullptr, 0);
  *seconds = SecondsSince(start);
  if (code != 0) {
    std::fprintf(stderr, "spi-host: shelf: %s: item %llu (%s): GetFile failed: %d (%s)\n", archive.c_str(),
                 static_cast<unsigned long long>(record.position), FieldText(record.filename).c_str(), code,
                 CodeInWords(code));
    return FirstPicture::Failed;
  }
  FirstPicture verdict = FirstPicture::Ok;
  if (record.crc == 0 || record.filesize == 0) {
    verdict = FirstPicture::Unchecked;
  } else if (Crc32(block, record.filesize) != record.crc) {
    verdict = FirstPicture::Mismatched;
    std::fprintf(stderr, "spi-host: shelf: %s: item %llu (%s): CRC mismatch\n", archive.c_str(),
                 static_cast<unsigned long long>(record.position), FieldText(record.filename).c_str());
  }
  platform::LocalRelease(block);
  return verdict;
}

}  // namespace

int ShelfCommand(Plugin& plugin, const Args& args) {
  // shelf ARCHIVE... [--linger SECONDS]
  std::vector<std::string> archives = args;
  double linger = 0;
  if (archives.size() >= 2 && archives[archives.size() - 2] == "--linger") {
    char* end = nullptr;
    linger = std::strtod(archives.back().c_str(), &end);
    if (archives.back().empty() || *end != 0 || !(linger >= 0)) return Fail("shelf: linger", -1);
    archives.resize(archives.size() - 2);
  }
  if (archives.empty()) return Fail("shelf: arguments", -1);
  if (plugin.getFile == nullptr) return Fail("GetFile lookup", -1);

  std::size_t counts[4] = {};
  const Clock::time_point start = Clock::now();
  for (const std::string& archive : archives) {
    double seconds = 0;
    const FirstPicture verdict = ShowFirstPicture(plugin, archive, &seconds);
    ++counts[static_cast<int>(verdict)];
    if (verdict != FirstPicture::Failed) std::printf("first picture after %.3f s: %s\n", seconds, archive.c_str());
  }
  std::printf("shelf of %zu archives in %.3f s\n", archives.size(), SecondsSince(start));
  std::printf("crc ok %zu, mismatched %zu, unchecked %zu, failed %zu\n", counts[0], counts[1], counts[2],
              counts[3]);
  std::fflush(stdout);

  if (linger > 0) {
    const ProcessorTime before = ProcessorTimeNow();
    std::this_thread::sleep_for(std::chrono::duration<double>(linger));
    const ProcessorTime after = ProcessorTimeNow();
    if (before.user < 0 || after.user < 0) {
      std::printf("lingered %.3f s: processor time not known here\n", linger);
    } else {
      const double user = after.user - before.user, system = after.system - before.system;
      std::printf("lingered %.3f s: cpu %.3f s (user %.3f s, system %.3f s)\n", linger, user + system, user,
                  system);
    }
  }
  return counts[1] == 0 && counts[3] == 0 ? 0 : 1;
}

}  // namespace host
