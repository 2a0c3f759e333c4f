// Shared helpers for the logger tests: local times and a manual clock fixture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "tests/support/local_time.h"
#include "tests/support/temp_dir.h"

namespace corvane::log::logtest {

// A time_t holds whole seconds only, so the microseconds are added afterwards.
inline ::common::SysTime LocalTime(int y, int mo, int d, int h, int mi, int s, int us = 0) {
  return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(testsupport::LocalUnix(y, mo, d, h, mi, s))) +
         std::chrono::microseconds(us);
}

// A line feed ends a line and does not open another: "a\nb\n" gives two lines, "a\n\nb" gives
// three with an empty one in the middle, and empty text gives none. A last line without a line
// feed still counts.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

class ClockTest : public ::testing::Test {
 protected:
  // The clock is a member of the fixture, so its address must be withdrawn in TearDown before the
  // member is destroyed.
  void SetUp() override { ::common::SetClock(&clock_); }
  void TearDown() override { ::common::SetClock(nullptr); }
  // Moves the manual clock to `t` (forward only).
  void SetTime(::common::SysTime t) { clock_.Advance(t - clock_.Now()); }

  ::common::ManualClock clock_{LocalTime(2026, 12, 14, 9, 5, 3)};
  testsupport::TempDir tmp_;
};

}  // namespace corvane::log::logtest
