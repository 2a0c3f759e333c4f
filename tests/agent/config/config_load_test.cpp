#include <gtest/gtest.h>

#include <string>

#include "agent/config/config.h"
#include "tests/support/temp_dir.h"

namespace agent::config {
namespace {

const std::string kExample = std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json";

class LoadConfigTest : public ::testing::Test {
 protected:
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
  const std::string prefix = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} config_load\\.cpp:[0-9]+: ";

  EXPECT_EXIT(LoadConfig("", true), ::testing::ExitedWithCode(1),
              prefix + "\\[ERROR\\]\\[config\\]\\[LoadConfig\\] use -c to specify configuration file\n$");
  EXPECT_EXIT(LoadConfig(dir_ / "cfg.json", true), ::testing::ExitedWithCode(1),
              prefix + "\\[ERROR\\]\\[config\\]\\[LoadConfig\\] config file: " + tmp +
                  "/cfg\\.json is not existent\\. maybe you need `mv cfg\\.example\\.json cfg\\.json`\n$");
  EXPECT_EXIT(
      LoadConfig(dir_.path(), false), ::testing::ExitedWithCode(1),
      prefix + "\\[ERROR\\]\\[config\\]\\[LoadConfig\\] read config file: " + tmp + " fail: .*Is a directory\n$");
  EXPECT_EXIT(LoadConfig(dir_ / "bad.json", true), ::testing::ExitedWithCode(1),
              prefix + "\\[ERROR\\]\\[config\\]\\[LoadConfig\\] parse config file: " + tmp +
                  "/bad\\.json fail: package\\.size: expected integer, got string\n$");
}

TEST_F(LoadConfigTest, ConfigFileIsSetOnceTheFileExists) {
  const std::string bad = dir_ / "bad.json";
  testsupport::WriteFile(bad, "{");
  SetConfigFile("before");
  EXPECT_FALSE(LoadConfigFile(dir_ / "missing.json").ok());
  EXPECT_EQ(ConfigFile(), "before");
  auto r = LoadConfigFile(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("[ERROR][config][LoadConfig] parse config file: " + bad + " fail: parse error", 0), 0u)
      << r.error();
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
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace agent::config
