/*
 * Loads real files from a temporary directory and checks the exit status, the text on standard
 * error and the configuration that is published. LoadConfigFile hands an error back to its caller,
 * while LoadConfig prints it and ends the process with status 1. ReloadConfig takes no path, so a
 * load has to come before it. The published configuration and the file name are shared by the
 * whole process, which is why the fixture resets both after each test. The last test follows the
 * log settings from the file into the running logger and measures what it leaves on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/config/config.h"
#include "corvane/log/log.h"
#include "corvane/log/logger.h"
#include "tests/support/temp_dir.h"

namespace agent::config {
namespace {

const std::string kExample = std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json";

class LoadConfigTest : public ::testing::Test {
 protected:
  // This style starts the test binary afresh for the child instead of going on from a bare fork,
  // so threads already running in the parent do no harm.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    SetConfig(GlobalConfig{});
    SetConfigFile("");
  }
  testsupport::TempDir dir_;
};

TEST_F(LoadConfigTest, FailuresEndTheProcessWithStatusOne) {
  // Death tests run again in a child process with a temporary directory of
  // its own, so the expected texts match any such directory.
  const std::string tmp = "/[^ ]+/swtest\\.[A-Za-z0-9]+";
  testsupport::WriteFile(dir_ / "bad.json", R"({"package": {"size": "100"}})");
  // Matches the timestamp and source position before the message. With "^" here and "$" at the end
  // of each pattern, the message has to be the whole output.
  const std::string prefix = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} config_load\\.cpp:[0-9]+: ";

  EXPECT_EXIT(LoadConfig("", true), ::testing::ExitedWithCode(1),
              prefix + "\\[ERROR\\]\\[config\\]\\[LoadConfig\\] use -c to specify configuration file\n$");
  EXPECT_EXIT(LoadConfig(dir_ / "cfg.json", true), ::testing::ExitedWithCode(1),
              prefix + "\\[ERROR\\]\\[config\\]\\[LoadConfig\\] config file: " + tmp +
                  "/cfg\\.json is not existent\\. maybe you need `mv cfg\\.example\\.json cfg\\.json`\n$");
  // A directory passes the existence check, so the failure comes from the read itself.
  EXPECT_EXIT(
      LoadConfig(dir_.path(), false), ::testing::ExitedWithCode(1),
      prefix + "\\[ERROR\\]\\[config\\]\\[LoadConfig\\] read config file: " + tmp + " fail: .*Is a directory\n$");
  // The JSON is well formed here; the string in place of a number is what fails.
  EXPECT_EXIT(LoadConfig(dir_ / "bad.json", true), ::testing::ExitedWithCode(1),
              prefix + "\\[ERROR\\]\\[config\\]\\[LoadConfig\\] parse config file: " + tmp +
                  "/bad\\.json fail: package\\.size: expected integer, got string\n$");
}

TEST_F(LoadConfigTest, ConfigFileIsSetOnceTheFileExists) {
  const std::string bad = dir_ / "bad.json";
  testsupport::WriteFile(bad, "{");
  // A marker value that shows whether a failed load touched the name.
  SetConfigFile("before");
  EXPECT_FALSE(LoadConfigFile(dir_ / "missing.json").ok());
  EXPECT_EQ(ConfigFile(), "before");
  auto r = LoadConfigFile(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("[ERROR][config][LoadConfig] parse config file: " + bad + " fail: parse error", 0), 0u)
      << r.error();
  // The name is set after the existence check but before parsing, so a file that does not parse is
  // still remembered.
  EXPECT_EQ(ConfigFile(), bad);
}

TEST_F(LoadConfigTest, SuccessPublishesAndAnnounces) {
  ::testing::internal::CaptureStderr();
  LoadConfig(kExample, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[INFO][config][LoadConfig] read config file: " + kExample + " success\n"), std::string::npos)
      << err;
  EXPECT_EQ(Config()->http.listen_port, 1988);
  EXPECT_EQ(ConfigFile(), kExample);

  ::testing::internal::CaptureStderr();
  LoadConfig(kExample, false);
  // The flag controls the success line: with false, nothing at all reaches standard error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoadConfigTest, ParseErrorsNameThePlaceAndTheExpectationButNeverTheFileText) {
  const std::string rest = "\n  }\n}\n";
  struct Case {
    const char* what;
    std::string token_part;  // follows "token": on line 3
    std::string after;       // the rest of the file
    std::string error;       // after "fail: "
  } cases[] = {
      {"text after the value", R"("s3cr3t" x)", rest,
       "parse error at line 3, column 23: syntax error while parsing object - invalid literal; expected '}'"},
      {"line feed in the string", "\"s3cr3t", rest,
       "parse error at line 4, column 0: syntax error while parsing value - invalid string: control character "
       "U+000A (LF) must be escaped to \\u000A or \\n"},
      {"no closing quote", "\"s3cr3t", "",
       "parse error at line 3, column 21: syntax error while parsing value - invalid string: missing closing quote"},
      // The quoted text itself looks like the end of the message.
      {"an expectation inside the text", R"("s3cr3t'; expected '}'" y)", rest,
       "parse error at line 3, column 38: syntax error while parsing object - invalid literal; expected '}'"},
      {"an expectation at the end of the text", "\"s3cr3t'; expected '}'", "",
       "parse error at line 3, column 36: syntax error while parsing value - invalid string: missing closing quote"},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ / "cfg.json";
    testsupport::WriteFile(path, "{\n  \"transfer\": {\n    \"token\": " + c.token_part + c.after);
    const auto r = LoadConfigFile(path);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), "[ERROR][config][LoadConfig] parse config file: " + path + " fail: " + c.error) << c.what;
    EXPECT_EQ(r.error().find("s3cr3t"), std::string::npos) << c.what;
  }
}

TEST_F(LoadConfigTest, TheLoggerStartedFromTheFileKeepsTheTotalAtEveryRotation) {
  // An empty prefix switches the clean-up off, and the bound with it.
  struct Case {
    const char* prefix;
    bool bounded;
  } cases[] = {{"lc_", true}, {"", false}};
  for (const auto& c : cases) {
    // Each case has its own directory, so files from the first do not count towards the second.
    const std::string logdir = dir_ / (std::string("log") + c.prefix);
    std::string text = testsupport::ReadFile(kExample);
    // Replaces the 8 characters that open the log section with a complete new one. The old body
    // then becomes the value of "unused", which the parser ignores as an unknown key. This relies
    // on the exact spacing in the example file.
    text.replace(text.find("\"log\": {"), 8,
                 "\"log\": {\"logdir\": \"" + logdir + "\", \"logprefix\": \"" + c.prefix +
                     "\", \"logsize\": 1, \"logtotalsize\": 2, \"loglevel\": \"INFO\"},\n\"unused\": {");
    testsupport::WriteFile(dir_ / "cfg.json", text);
    ::testing::internal::CaptureStderr();
    LoadConfig(dir_ / "cfg.json", false);
    ASSERT_TRUE(ReloadConfig(false).ok());
    ::testing::internal::GetCapturedStderr();
    const std::string line(1000, 'x');
    // The text alone is 5120 * 1000 = 5,120,000 bytes, less than the 5,242,880 of the unbounded
    // check. What the logger adds to each line has to average more than 24 bytes for that check to
    // pass.
    for (int i = 0; i < 5 * 1024; ++i) corvane::log::INFOF("%s", line);  // 5 MiB
    // Lines still in a buffer would be missing from the file sizes below.
    corvane::log::Glogger()->Flush();
    int64_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(logdir)) bytes += static_cast<int64_t>(e.file_size());
    if (c.bounded) {
      // The limit comes to 3,255,728 bytes, far enough below the amount written that a logger
      // without clean-up would fail.
      EXPECT_LE(bytes, (3 << 20) + 100 * 1100) << c.prefix;  // the total, one file and a size check's slack
    } else {
      EXPECT_GT(bytes, 5 << 20) << c.prefix;
    }
  }
}

}  // namespace
}  // namespace agent::config
