#include "platform/time.h"

#include <ctime>

namespace platform {

// Same road as on Windows: local calendar fields, then mktime with daylight
// saving left to the library. Times before 1970 give -1 there, so here too.
bool FileTimeToHostTimestamp(std::uint64_t fileTime, std::int64_t* timestamp) {
  const time_t t = static_cast<time_t>(FileTimeToUnixSeconds(fileTime));
  std::tm fields{};
  if (::localtime_r(&t, &fields) == nullptr) return false;
  fields.tm_isdst = -1;
  const time_t back = std::mktime(&fields);
  if (back < 0) {
    *timestamp = -1;
    return true;
  }
  *timestamp = static_cast<std::int64_t>(back);
  return true;
}

}  // namespace platform
