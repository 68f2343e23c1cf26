#include "platform/time.h"

#include <windows.h>

#include <ctime>

namespace platform {

// Local calendar fields of the file time, then back through the run-time
// library's _mktime64 with daylight saving left to it; a 32-bit host's
// record keeps the low 32 bits, an x64 one all of them. _mktime64 fails for
// times before 1970, which gives -1.
bool FileTimeToHostTimestamp(std::uint64_t fileTime, std::int64_t* timestamp) {
  FILETIME utc;
  utc.dwLowDateTime = static_cast<DWORD>(fileTime);
  utc.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  FILETIME local;
  SYSTEMTIME fields;
  if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &fields)) return false;
  std::tm calendar{};
  calendar.tm_year = fields.wYear - 1900;
  calendar.tm_mon = fields.wMonth - 1;
  calendar.tm_mday = fields.wDay;
  calendar.tm_hour = fields.wHour;
  calendar.tm_min = fields.wMinute;
  calendar.tm_sec = fields.wSecond;
  calendar.tm_isdst = -1;
  const __time64_t back = ::_mktime64(&calendar);
  if (back < 0) {
    *timestamp = -1;
    return true;
  }
  *timestamp = static_cast<std::int64_t>(back);
  return true;
}

}  // namespace platform
