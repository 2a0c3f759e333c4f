// The token file, the ZooKeeper credentials and the warnings for secrets that
// other local users can read. No error or warning quotes a secret.
#include "agent/config/secret_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/config/config.h"
#include "agent/config/config_check.h"
#include "agent/config/config_show.h"
#include "tests/support/temp_dir.h"

namespace agent::config {
namespace {

// One recognisable value, so that a test can search error texts and warnings for it and notice a
// leaked secret.
constexpr const char* kToken = "tk-Secret-9d1e";

class SecretFilesTest : public ::testing::Test {
 protected:
  // The running configuration and the remembered file path belong to the process, not to the
  // fixture. The reload test changes both, so they are put back for whichever test runs next.
  void TearDown() override {
    SetConfig(GlobalConfig{});
    SetConfigFile("");
  }
  // Returns the full path, so a call can stand where a path is expected. Writing a name again
  // replaces the content and sets the mode anew, which the tests use to rotate the token between
  // loads.
  std::string Write(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = dir_ / name;
    testsupport::WriteFile(path, content);
    // The mode is set by chmod because the mode of a newly created file depends on the umask, and
    // an overwritten file keeps its old one. The permission tests compare exact octal modes.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  // The example configuration with `transfer` members replaced.
  std::string WriteConfig(const nlohmann::json& transfer, mode_t mode = 0600, const std::string& name = "cfg.json") {
    auto file = nlohmann::json::parse(testsupport::ReadFile(std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json"));
    // Members are merged one by one: a key that `transfer` doesn't name keeps the example's value.
    // A case that depends on an empty token must therefore say so, as the one with {"token", ""}
    // does.
    for (const auto& [k, v] : transfer.items()) file["transfer"][k] = v;
    return Write(name, file.dump(), mode);
  }
  testsupport::TempDir dir_;
};

// One trailing "\n" or "\r\n" is cut and nothing else: a token followed by "\n\n" keeps one "\n",
// and surrounding spaces stay part of the token. A file that is empty after the cut is refused.
TEST_F(SecretFilesTest, TheTokenFileLosesOneLineEndAndRefusesWhatHoldsNoToken) {
  const std::string tok = kToken;
  struct Case {
    std::string content;
    std::optional<std::string> want;
  } cases[] = {
      {tok, tok},
      {tok + "\n", tok},
      {tok + "\r\n", tok},
      {tok + "\n\n", tok + "\n"},
      {" " + tok + " ", " " + tok + " "},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = ReadTokenFile(Write("token", c.content, 0600));
    ASSERT_EQ(got.ok(), c.want.has_value()) << c.content;
    // One comparison serves both outcomes: the token when the read succeeded, the error text when
    // it didn't.
    EXPECT_EQ(got ? *got : got.error(), c.want ? *c.want : dir_ / "token" + " holds no token");
  }

  const std::string plain = Write("plain", tok, 0600);
  // Three paths that fail for any user: a directory, a name that doesn't exist, and a path that
  // goes through a regular file as if it were a directory.
  std::vector<std::string> unreadable = {dir_.path(), dir_ / "missing", plain + "/below"};
  // Root can read a file of mode 0000, so this case would succeed there and is left out.
  if (::geteuid() != 0) unreadable.push_back(Write("locked", tok, 0000));
  for (const auto& path : unreadable) {
    const auto got = ReadTokenFile(path);
    ASSERT_FALSE(got) << path;
    EXPECT_NE(got.error().find(path), std::string::npos) << got.error();
    // The "plain" and "locked" files do hold the token, so the error has something it could leak.
    EXPECT_EQ(got.error().find(kToken), std::string::npos) << got.error();
  }
  EXPECT_EQ(ReadTokenFile(dir_.path()).error(), dir_.path() + " is a directory, not a file holding the token");
}

TEST_F(SecretFilesTest, TheTokenFileReplacesTheTokenAtLoadAndAtReload) {
  const std::string token_file = Write("token", std::string(kToken) + "\n", 0600);
  // Both keys are set, and the value from the file is expected to win over "in-the-config".
  const std::string cfg = WriteConfig({{"token", "in-the-config"}, {"token_file", token_file}});
  auto loaded = LoadConfigFile(cfg);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->transfer.token, kToken);
  EXPECT_EQ(nlohmann::json::parse(ConfigJson(*loaded))["transfer"]["token"], "******");

  // ReloadConfig takes no path; it works on the file that is loaded here. LoadConfigFile above
  // only returned a configuration to the test.
  LoadConfig(cfg, false);
  // The configuration file stays as it was. Only the token file changes, so the reload has to read
  // that file again to see "rotated".
  Write("token", "rotated\n", 0600);
  ASSERT_TRUE(ReloadConfig(false));
  EXPECT_EQ(Config()->transfer.token, "rotated");

  // A reload that cannot read the file keeps the running token.
  Write("token", "", 0600);
  const auto st = ReloadConfig(false);
  ASSERT_FALSE(st);
  // The message names the configuration file, then the key, then the token file, so an operator
  // can tell which of the two files to mend.
  EXPECT_EQ(st.error(), "[ERROR][config][LoadConfig] check config file: " + cfg +
                            " fail: transfer.token_file: " + token_file + " holds no token");
  EXPECT_EQ(Config()->transfer.token, "rotated");
}

TEST_F(SecretFilesTest, SecretsOthersCanReadAreWarnedWithTheFileAndTheFix) {
  // Only the path is formed here, because the cases below need it; the loop creates the file with
  // the mode of its case.
  const std::string token_file = dir_ / "token";
  struct Case {
    const char* what;
    nlohmann::json transfer;
    mode_t cfg_mode;
    mode_t token_mode;
    std::vector<std::string> want;
  } cases[] = {
      {"private files", {{"token", kToken}, {"token_file", token_file}}, 0600, 0600, {}},
      {"no token in a readable file", {{"token", ""}}, 0644, 0600, {}},
      {"token in a group-readable file",
       {{"token", kToken}},
       0640,
       0600,
       {"configuration file " + dir_ / "cfg.json" +
        " holds transfer.token and is readable by group or others (mode 0640): chmod 0600 " + dir_ / "cfg.json" +
        ", or move the token to a file named by transfer.token_file"}},
      {"token in a world-readable file",
       {{"token", kToken}},
       0604,
       0600,
       {"configuration file " + dir_ / "cfg.json" +
        " holds transfer.token and is readable by group or others (mode 0604): chmod 0600 " + dir_ / "cfg.json" +
        ", or move the token to a file named by transfer.token_file"}},
      {"readable token file",
       {{"token_file", token_file}},
       0644,
       0644,
       {"transfer.token_file " + token_file + " is readable by group or others (mode 0644): chmod 0600 " + token_file}},
  };
  for (const auto& c : cases) {
    Write("token", kToken, c.token_mode);
    const std::string cfg = WriteConfig(c.transfer, c.cfg_mode);
    std::vector<std::string> warnings;
    ASSERT_TRUE(LoadConfigFile(cfg, &warnings)) << c.what;
    std::vector<std::string> got;
    for (const auto& w : warnings) {
      // Checked for each warning before the filter below, so a warning about something else may
      // not quote the token either.
      EXPECT_EQ(w.find(kToken), std::string::npos) << w;
      // A load may add warnings on other subjects. Only those about readable files are compared,
      // which keeps the cases independent of the rest of the example configuration.
      if (w.find("readable by group or others") != std::string::npos) {
        // The log prefix is cut by its length, so that `want` can hold the bare message.
        got.push_back(w.substr(std::string("[WARN][config][LoadConfig] ").size()));
      }
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// The scheme ends at the first colon: "digest:ops:<token>" is scheme "digest" with credential
// "ops:<token>". A value starting with a colon has an empty scheme even if more colons follow, and
// "digest:" has an empty credential. An empty value means no authentication and is accepted.
TEST_F(SecretFilesTest, ZkAuthNeedsASchemeAndACredentialAndIsShownMasked) {
  struct Case {
    std::string value;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"", nullptr},
      {std::string("digest:ops:") + kToken, nullptr},
      {std::string("digestops") + kToken,
       "zk_auth: expected scheme:credential (e.g. digest:user:password), got a value without ':'"},
      {std::string(":ops:") + kToken,
       "zk_auth: expected scheme:credential (e.g. digest:user:password), got a value with an empty scheme or "
       "credential"},
      {"digest:",
       "zk_auth: expected scheme:credential (e.g. digest:user:password), got a value with an empty scheme or "
       "credential"},
  };
  for (const auto& c : cases) {
    GlobalConfig cfg;
    cfg.zk = "127.0.0.1:2181";
    cfg.zk_auth = c.value;
    const auto st = CheckConfig(cfg);
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << c.value << ": " << st.error();
      // A set value is shown as a mask and an unset one as "", so the output still tells whether
      // zk_auth is configured.
      EXPECT_EQ(nlohmann::json::parse(ConfigJson(cfg))["zk_auth"], c.value.empty() ? "" : "******");
    } else {
      ASSERT_FALSE(st) << c.value;
      // Comparing the whole text also proves that the token isn't quoted, since none of the
      // expected messages contains it.
      EXPECT_EQ(st.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace agent::config
