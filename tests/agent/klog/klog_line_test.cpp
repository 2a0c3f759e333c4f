/*
 * Checks how a text log line is split into message, facility and time, and how a stamp without a
 * year is given one. The year depends on the current time, so both tests put a manual clock in
 * place of the global one before they call the parser. A line that is not from the kernel, or
 * whose stamp is invalid, yields no value.
 */
#include "agent/klog/klog_line.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "common/base/clock.h"
#include "tests/support/local_time.h"

namespace agent::klog {
namespace {

constexpr auto Local = testsupport::LocalUnix;

// Holds the global clock at one instant for the life of the object. The member is built before its
// address is installed, and the address is withdrawn before the member goes away. Two of these
// must not overlap, because the destructor installs null and not the clock that was set before.
class ClockAt {
 public:
  explicit ClockAt(int64_t unix) : clock_(common::SysTime(std::chrono::seconds(unix))) { common::SetClock(&clock_); }
  ~ClockAt() { common::SetClock(nullptr); }

 private:
  common::ManualClock clock_;
};

TEST(AnalysisKlogString, Lines) {
  // The valid stamps below run from January to 13 June, so on 15 June they are all past and stay
  // in 2026.
  ClockAt now(Local(2026, 6, 15, 12, 0, 0));
  struct Case {
    const char* line;
    // An empty message differs from none: a line with only [1.5] after the facility is a kernel
    // line whose text is empty.
    std::optional<std::string> message;  // nullopt: not a kernel line
    int64_t time = 0;
  };
  const Case cases[] = {
      // Day below 10 after two spaces, machine time without inner spaces.
      {"Jan  2 03:04:05 host kernel: [12345.678901] EXT4-fs error", "EXT4-fs error", Local(2026, 1, 2, 3, 4, 5)},
      {"Jan 12 23:59:59 host kernel: Out of memory", "Out of memory", Local(2026, 1, 12, 23, 59, 59)},
      // Padded machine time: its pieces stay in the message.
      {"Jun  3 10:00:00 host kernel: [    1.234567] usb 1-1: new device", "[    1.234567] usb 1-1: new device",
       Local(2026, 6, 3, 10, 0, 0)},
      {"Jun 13 10:00:00 host kernel: [1.5]", "", Local(2026, 6, 13, 10, 0, 0)},
      {"jun 13 10:00:00 host kernel: lower-case month", "lower-case month", Local(2026, 6, 13, 10, 0, 0)},
      {"Jun 13 10:00:00 host kernel: bytes \xff\xfe kept", "bytes \xff\xfe kept", Local(2026, 6, 13, 10, 0, 0)},
      {"Jan 12 03:04:05 host sshd[12]: Accepted password", std::nullopt},
      {"Jan 12 03:04:05 host kernelx: not it", std::nullopt},
      {"Jan  2 03:04:05 host kernel:", std::nullopt},  // nothing after the facility
      {"Jan 12 03:04:05 host kernel:", std::nullopt},
      {"Foo 12 03:04:05 host kernel: bad month", std::nullopt},
      {"Feb 30 03:04:05 host kernel: no such day", std::nullopt},
      {"Jan 12 3:04:05 host kernel: one-digit hour", std::nullopt},
      {"Jan 12 24:00:00 host kernel: hour 24", std::nullopt},
      {"Jan 12 03:04:05.123 host kernel: fraction", std::nullopt},
      {"", std::nullopt},
      {"     ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = analysisKlogString(c.line);
    // Ends the test on a mismatch, so below this point both values are present or both are
    // missing.
    ASSERT_EQ(got.has_value(), c.message.has_value());
    if (!got) continue;
    EXPECT_EQ(got->message, *c.message);
    EXPECT_EQ(got->facility, "kernel");
    EXPECT_EQ(got->timeStamp, c.time);
  }
}

TEST(FormatTime, YearAcrossNewYear) {
  struct Case {
    int64_t now;
    const char* month;
    const char* day;
    const char* clock;
    int64_t want;
  };
  // Dec 31 23:59 read at 00:30 on 1 January 2027 would lie almost 365 days ahead if placed in
  // 2027, so it goes to 2026. Jan 1 12:00 is only 11.5 hours ahead and keeps 2027.
  const Case cases[] = {
      // December lines read in January belong to the year before.
      {Local(2027, 1, 1, 0, 30, 0), "Dec", "31", "23:59:00", Local(2026, 12, 31, 23, 59, 0)},
      {Local(2027, 1, 2, 8, 0, 0), "Dec", "28", "06:00:00", Local(2026, 12, 28, 6, 0, 0)},
      {Local(2027, 1, 1, 0, 30, 0), "Jan", "1", "00:10:00", Local(2027, 1, 1, 0, 10, 0)},
      // Less than a day ahead (a skewed clock) stays in this year.
      {Local(2027, 1, 1, 0, 30, 0), "Jan", "1", "12:00:00", Local(2027, 1, 1, 12, 0, 0)},
      {Local(2026, 12, 31, 23, 0, 0), "Dec", "31", "22:00:00", Local(2026, 12, 31, 22, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.month) + " " + c.day + " " + c.clock);
    ClockAt now(c.now);
    auto got = formatTime(c.month, c.day, c.clock);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace agent::klog
