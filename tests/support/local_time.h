// Unix seconds of a local date and time, for tests of parsers that read
// local clock times.
#pragma once

#include <cstdint>
#include <ctime>

namespace testsupport {

inline int64_t LocalUnix(int year, int month, int day, int hour, int min, int sec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace testsupport
