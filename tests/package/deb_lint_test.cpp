// The built package as Debian's checker sees it, and its manual page as the
// manual reader renders it.
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/package/package_files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using packagetest::DebTest;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::TempDir;

TEST_F(DebTest, LintianFindsNoErrorOrWarning) {
  if (!packagetest::Installed("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed (scripts/setup.sh)";
  const auto lint = RunProcess({"/usr/bin/lintian", "--fail-on", "error,warning", deb_}, std::chrono::seconds(110));
  EXPECT_EQ(lint.exit_status, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
  EXPECT_EQ(lint.out.find("W: "), std::string::npos) << lint.out;
}

// Every override carries its reason in the comment right above it.
TEST(DebOverrides, EachHasItsReason) {
  std::istringstream lines(ReadFile(std::string(SW_SOURCE_DIR) + "/packaging/debian/lintian-overrides"));
  bool reason = false;
  int overrides = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#", 0) == 0) {
      reason = true;
    } else if (!line.empty()) {
      EXPECT_TRUE(reason) << "override without a reason above it: " << line;
      ++overrides;
      reason = false;
    }
  }
  EXPECT_GT(overrides, 0);
}

class ManualPage : public DebTest {
 protected:
  void SetUp() override {
    DebTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!packagetest::Installed("/usr/bin/man")) GTEST_SKIP() << "man is not installed (lintian brings it)";
    ASSERT_EQ(RunProcess({"/usr/bin/dpkg-deb", "-x", deb_, dir_ / "root"}).exit_status, 0);
  }
  TempDir dir_;
  const std::string page_ = dir_ / "root/opt/skywatch3/share/man/man1/agent.1.gz";
};

// The check lintian makes of pages under /usr/share/man (it skips /opt).
TEST_F(ManualPage, RendersWithoutWarnings) {
  const auto shown = RunProcess({"/usr/bin/env", "LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80", "/usr/bin/man",
                                 "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page_});
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_FALSE(shown.out.empty());
}

// An option added to the program without a word in the page fails here.
TEST_F(ManualPage, NamesEveryOptionOfTheProgram) {
  const auto text = RunProcess({"/usr/bin/env", "MANWIDTH=200", "/usr/bin/man", "-l", page_}).out;
  const auto usage = RunProcess({SW_AGENT_BIN, "-h"}).err;
  const std::regex option_line(R"(^  -([A-Za-z]+))");
  int options = 0;
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, option_line)) continue;
    ++options;
    EXPECT_TRUE(std::regex_search(text, std::regex("\\n {7}-" + m[1].str() + "\\b"))) << "-" << m[1] << " in " << text;
  }
  EXPECT_GE(options, 5) << usage;
}

}  // namespace
