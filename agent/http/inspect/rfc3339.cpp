/*
 * Splits the instant into whole seconds, broken down in the local zone, and a nanosecond fraction,
 * then appends the zone offset that applied at that instant.
 */
#include "agent/http/inspect/rfc3339.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace agent::http {

std::string Rfc3339Local(common::SysTime t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1'000'000'000);
  int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow: -0.25 s gives 0 and
  // -250000000, corrected to -1 and 750000000.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  tm local{};
  localtime_r(&secs, &local);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = buf;
  if (frac) {
    char digits[16];
    snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(frac));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  const long off = local.tm_gmtoff;
  if (off == 0) return out + "Z";
  snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600, std::labs(off) % 3600 / 60);
  return out + buf;
}

}  // namespace agent::http
