/*
 * Turns one system-log line into a Unix time, facility and message, accepting it only when its
 * fifth field names the kernel. analysisKlogString splits the line and hands the three date parts
 * to formatTime, which joins them, has ParseFields check the text and LocalSeconds convert it in
 * the local zone. A failure on that path reaches the line's caller as an empty optional, so a bad
 * date looks the same as a line from another program. The only state kept between calls is a
 * per-thread cache of the last minute converted.
 */
#include "agent/klog/klog_line.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <vector>

#include "common/base/clock.h"

namespace agent::klog {
namespace {

// "[digits.digits]" anywhere in `part`.
bool HasMachineTime(std::string_view part) {
  for (size_t open = part.find('['); open != std::string_view::npos; open = part.find('[', open + 1)) {
    size_t i = open + 1;
    auto digits = [&] {
      const size_t start = i;
      while (i < part.size() && std::isdigit(static_cast<unsigned char>(part[i]))) ++i;
      return i > start;
    };
    // A failed bracket only moves the search to the next '[', so "[ab][12.5]" still counts through
    // its second pair.
    if (!digits() || i >= part.size() || part[i] != '.') continue;
    ++i;
    if (digits() && i < part.size() && part[i] == ']') return true;
  }
  return false;
}

// A number of exactly `width` digits, or of 1 to `width` digits when not fixed.
bool Number(std::string_view s, size_t& pos, size_t width, bool fixed, int& out) {
  size_t n = 0;
  out = 0;
  while (n < width && pos + n < s.size() && std::isdigit(static_cast<unsigned char>(s[pos + n]))) {
    out = out * 10 + (s[pos + n] - '0');
    ++n;
  }
  // pos moves only on success. Digits beyond the width stay unread for the caller's next check: a
  // day of "123" is read as 12, then fails where a space is due.
  if (n == 0 || (fixed && n != width)) return false;
  pos += n;
  return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int month, int year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Months count from 0, so 1 is February: 29 days in 2024, 28 in 2023.
  return month == 1 && IsLeap(year) ? 29 : kDays[static_cast<size_t>(month)];
}

struct Fields {
  int month = 0;  // 0-11
  int day = 0, hour = 0, minute = 0, second = 0;
};

common::Result<Fields> ParseFields(std::string_view text) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto bad = [&] { return common::Result<Fields>::Error("cannot parse \"" + std::string(text) + "\" as time"); };
  Fields f;
  // strncasecmp below reads three bytes from a view that need not end in a null, so shorter text
  // must be turned away first.
  if (text.size() < 3) return bad();
  f.month = -1;
  for (size_t m = 0; m < kMonths.size(); ++m) {
    if (strncasecmp(text.data(), kMonths[m], 3) == 0) f.month = static_cast<int>(m);
  }
  if (f.month < 0) return bad();
  size_t pos = 3;
  if (!Expect(text, pos, ' ')) return bad();
  if (pos < text.size() && text[pos] == ' ') ++pos;  // day padded with a space
  if (!Number(text, pos, 2, false, f.day) || !Expect(text, pos, ' ') || !Number(text, pos, 2, true, f.hour) ||
      !Expect(text, pos, ':') || !Number(text, pos, 2, true, f.minute) || !Expect(text, pos, ':') ||
      !Number(text, pos, 2, true, f.second) || pos != text.size()) {
    return bad();
  }
  // The year is not known yet, so the day is held only to 31 here; LocalSeconds checks it against
  // the month's real length. A second of 60 is rejected.
  if (f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 || f.second > 59) return bad();
  return f;
}

common::Result<int64_t> LocalSeconds(const Fields& f, int year) {
  // mktime would quietly carry February 30 over into March, so such a day must be refused before
  // the call.
  if (f.day > DaysIn(f.month, year)) return common::Result<int64_t>::Error("day out of range");
  // mktime consults the zone file on every call; log lines come in time
  // order, so the start of the last minute seen serves most lines. Zone
  // offsets change only on whole minutes.
  struct MinuteCache {
    int year = -1, month = -1, day = -1, hour = -1, minute = -1;
    int64_t start = 0;
  };
  thread_local MinuteCache cache;
  if (cache.year != year || cache.month != f.month || cache.day != f.day || cache.hour != f.hour ||
      cache.minute != f.minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = f.month;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_isdst = -1;  // the zone's offset in force at that instant
    // A result of -1 can also be a real time just before the epoch, so errno, cleared here,
    // decides whether the call failed.
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0) {
      return common::Result<int64_t>::Error("cannot read the local time zone");
    }
    // tm_sec was left at 0, so this is the start of the minute. For 10:15:42 the line below adds
    // 42, and 10:15:43 then needs no mktime call.
    cache = {year, f.month, f.day, f.hour, f.minute, static_cast<int64_t>(t)};
  }
  return cache.start + f.second;
}

}  // namespace

common::Result<int64_t> formatTime(std::string_view month, std::string_view day, std::string_view clock) {
  std::string text;
  text.reserve(month.size() + day.size() + clock.size() + 2);
  text.append(month).append(" ").append(day).append(" ").append(clock);
  auto fields = ParseFields(text);
  if (!fields) return common::Failure(fields.error());

  const int64_t now = common::UnixSeconds();
  const std::time_t now_t = static_cast<std::time_t>(now);
  std::tm local{};
  if (!localtime_r(&now_t, &local)) return common::Result<int64_t>::Error("cannot read the local time zone");
  const int year = local.tm_year + 1900;
  auto t = LocalSeconds(*fields, year);
  // Syslog lines carry no year: a time well ahead of now is last year's.
  if (t && *t > now + 86400) return LocalSeconds(*fields, year - 1);
  return t;
}

std::optional<klogInfo> analysisKlogString(std::string_view line) {
  // Split at every single space; runs of spaces give empty parts.
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t sp = line.find(' ', start);
    if (sp == std::string_view::npos) {
      parts.push_back(line.substr(start));
      break;
    }
    parts.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
  if (parts.size() < 6) return std::nullopt;

  // A day below 10 follows a second space.
  const size_t shift = parts[1].empty() ? 1 : 0;
  // "Jan  2 15:04:05 host kernel: x" splits into Jan, "", 2, 15:04:05, host, kernel:, x, so the
  // facility sits at index 5 instead of 4. The six parts required above keep either index in
  // range.
  const std::string_view facility_part = parts[4 + shift];
  if (facility_part.substr(0, facility_part.find(':')) != "kernel") return std::nullopt;
  auto t = formatTime(parts[0], parts[1 + shift], parts[2 + shift]);
  if (!t) return std::nullopt;
  size_t first = 5 + shift;
  // With a padded day, six parts end at the facility and leave no message part, which the count
  // above does not catch.
  if (first >= parts.size()) return std::nullopt;
  if (HasMachineTime(parts[first])) ++first;

  klogInfo info;
  info.timeStamp = *t;
  info.facility = "kernel";
  // Empty parts stand for extra spaces, so joining with single spaces restores the original runs:
  // "a", "", "b" becomes "a  b" again.
  for (size_t i = first; i < parts.size(); ++i) {
    if (i > first) info.message += ' ';
    info.message.append(parts[i]);
  }
  return info;
}

}  // namespace agent::klog
