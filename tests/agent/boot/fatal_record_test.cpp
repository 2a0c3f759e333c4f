/*
 * Pins the start-time text to exact strings and checks what catchFatalInfo writes or prints. The
 * fixture fixes the time zone around each test, since that text shows local time, offset and
 * abbreviation. The file tests use a temporary folder and a missing one.
 */
#include "agent/boot/fatal_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zero_umask.h"

namespace agent::boot {
namespace {

class FatalRecord : public testing::Test {
 protected:
  void SetUp() override {
    tz_.emplace("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
  }
  void TearDown() override {
    // tzset() reads TZ, so the override has to end first; left to the fixture's destructor it
    // would end after that call.
    tz_.reset();
    tzset();
  }
  std::optional<testsupport::ScopedEnv> tz_;
};

TEST_F(FatalRecord, TimeText) {
  using namespace std::chrono;
  // 2026-12-14 08:05:03 UTC is 09:05:03 CET.
  const common::SysTime base{seconds(1797235503)};
  struct Case {
    nanoseconds frac;
    nanoseconds mono;
    std::string want;
  };
  // The fraction loses its trailing zeros, so 7201000 ns gives .007201 and zero gives none, while
  // the monotonic part keeps nine digits.
  const std::vector<Case> cases = {
      {nanoseconds(7201000), nanoseconds(12345678), "2026-12-14 09:05:03.007201 +0100 CET m=+0.012345678"},
      {nanoseconds(0), seconds(2) + nanoseconds(5), "2026-12-14 09:05:03 +0100 CET m=+2.000000005"},
      {nanoseconds(123456789), nanoseconds(0), "2026-12-14 09:05:03.123456789 +0100 CET m=+0.000000000"},
      {nanoseconds(500000000), nanoseconds(1), "2026-12-14 09:05:03.5 +0100 CET m=+0.000000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartTimeText(base + duration_cast<system_clock::duration>(c.frac), c.mono), c.want);
  }
  // Summer time carries its own offset and abbreviation.
  EXPECT_EQ(StartTimeText(common::SysTime{seconds(1781427903)}, nanoseconds(0)),
            "2026-06-14 11:05:03 +0200 CEST m=+0.000000000");
}

TEST_F(FatalRecord, EachStartAppendsOneLine) {
  // With no umask bits taken off, the 0640 below is the mode the code itself sets.
  testsupport::ZeroUmask umask0;
  testsupport::TempDir dir;
  catchFatalInfo(dir.path() + "/");
  // The same folder without its slash must reach the same file and append to it.
  catchFatalInfo(dir.path());
  const std::string text = testsupport::ReadFile(dir / "fatal.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.rfind("agent start time: ", 0), 0u);
  EXPECT_EQ(testsupport::ModeOf((dir / "fatal.log").c_str()), 0640);
}

TEST_F(FatalRecord, OpenFailureIsReportedAndStartGoesOn) {
  testing::internal::CaptureStdout();
  catchFatalInfo("/nonexistent-dir/for/fatal");
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "[main] open fatal path err: open /nonexistent-dir/for/fatal/fatal.log"),
            std::string::npos);
}

}  // namespace
}  // namespace agent::boot
