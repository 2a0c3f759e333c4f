// What the field table drives: the shown configuration, the WARN lines for
// replaced values and the values readers use.
#include "agent/config/config_fields.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/config/config.h"
#include "agent/config/config_check.h"
#include "agent/config/config_show.h"
#include "tests/support/temp_dir.h"

namespace agent::config {
namespace {

using Json = nlohmann::ordered_json;

// The ordered JSON type keeps keys in file order and compares objects as sequences, so the
// equality checks below also fail when a key is in the wrong place.
Json Example() { return Json::parse(testsupport::ReadFile(std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json")); }

// `obj` with `key` set to `value` right after `after`, where the field table has it.
Json WithAfter(const Json& obj, const std::string& after, const std::string& key, const Json& value) {
  // The object is rebuilt because assigning a new key would put it at the end. `key` must be new
  // to `obj`: one that comes later would overwrite `value` again. When `after` is missing, the
  // result is a plain copy.
  Json out = Json::object();
  for (const auto& [k, v] : obj.items()) {
    out[k] = v;
    if (k == after) out[key] = value;
  }
  return out;
}

TEST(ConfigJson, ShowsEveryKeyOfTheFileInFileOrderWithTheSecretMasked) {
  // Keys the example leaves out, at their places.
  Json file = WithAfter(Example(), "zk", "zk_auth", "digest:ops:zk-s3cret");
  file["transfer"] = WithAfter(file["transfer"], "token", "token_file", "");
  file["transfer"]["token"] = "s3cret";
  // Both keys land at the end of "resend", and the comparison expects them shown there.
  file["resend"]["max_mb"] = 5;
  file["resend"]["max_values_per_s"] = 7;
  file["klog"]["file"] = "/dev/kmsg";
  auto cfg = ParseConfig(file.dump());
  ASSERT_TRUE(cfg.ok()) << cfg.error();

  // Starts as null and turns into an object at the first assignment. The section read as "plugin"
  // is shown as "Plugin", so the copy renames it in place.
  Json want;
  for (const auto& [key, value] : file.items()) want[key == "plugin" ? "Plugin" : key] = value;
  want["transfer"]["token"] = "******";
  want["zk_auth"] = "******";
  const std::string shown = ConfigJson(*cfg);
  EXPECT_EQ(Json::parse(shown), want) << shown;
  // "zk-s3cret" contains "s3cret", so one search of the raw text covers both the token and
  // zk_auth.
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  EXPECT_EQ(Json::parse(IndentedConfigJson(*cfg)), want);

  // Settings the file leaves out are shown with the value the agent takes.
  file.erase("klog");
  file["resend"].erase("max_mb");
  file["resend"].erase("max_values_per_s");
  cfg = ParseConfig(file.dump());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  const Json defaults = Json::parse(ConfigJson(*cfg));
  EXPECT_EQ(defaults["klog"]["file"], "/var/log/messages");
  EXPECT_EQ(defaults["resend"]["max_mb"], 1024);
  EXPECT_EQ(defaults["resend"]["max_values_per_s"], 10);
}

TEST(FieldTable, ReplacedValuesAreWarnedAndUsedAlike) {
  GlobalConfig cfg;  // every whole number 0
  // With an empty prefix the log.logretention line would be missing from the list, as the end of
  // this test shows.
  cfg.log.logprefix = "corvane_";
  const std::vector<std::string> want = {
      "heartbeat.timeout 0 is below 1, using 5",
      "heartbeat.alive_interval 0 is below 1, using 60",
      "heartbeat.conf_interval 0 is below 1, using 300",
      "transfer.interval 0 is below 1, using 60",
      "transfer.timeout 0 is below 1, using 10",
      "interval.cpu 0 is below 1, using 60",
      "interval.net 0 is below 1, using 60",
      "interval.mem 0 is below 1, using 60",
      "interval.load 0 is below 1, using 60",
      "interval.diskio 0 is below 1, using 60",
      "interval.agent 0 is below 1, using 60 for its metrics and 10 for its CPU samples",
      "log.logsize 0 is below 1, using 50",
      "log.logretention 0 is below 3600, using 3600",
      "package.size 0 is below 1, using 1",
      "package.frequency 0 is below 1, using 60",
  };
  // Comparing whole vectors fixes the order of the lines as well as their text.
  EXPECT_EQ(ReplacedSettings(cfg), want);

  struct Case {
    FlooredKey key;
    int64_t used;
  };
  // interval.agent has two replacements in its WARN line; the value read through the table is the
  // one for metrics, 60.
  const Case cases[] = {
      {"heartbeat.timeout", 5},
      {"heartbeat.alive_interval", 60},
      {"heartbeat.conf_interval", 300},
      {"transfer.interval", 60},
      {"transfer.timeout", 10},
      {"interval.cpu", 60},
      {"interval.net", 60},
      {"interval.mem", 60},
      {"interval.load", 60},
      {"interval.diskio", 60},
      {"interval.agent", 60},
      {"log.logsize", 50},
      {"log.logretention", 3600},
      {"package.size", 1},
      {"package.frequency", 60},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Effective(cfg, c.key), c.used) << c.key.field().key;
    // A value below the floor gives way to the replacement and is not raised to the floor: -7 for
    // heartbeat.timeout reads as 5, not 1.
    EXPECT_EQ(Effective(c.key, -7), c.used) << c.key.field().key;
  }
  EXPECT_EQ(TransferTimeout(cfg), 10);
  EXPECT_EQ(HeartbeatTimeout(cfg), 5);

  // Values at the floor stand.
  cfg.heartbeat.timeout = 1;
  // Floor and replacement are separate numbers: a timeout of 1 stays 1 although 0 becomes 5, while
  // for logretention both are 3600.
  cfg.log.logretention = 3600;
  EXPECT_EQ(Effective(cfg, "heartbeat.timeout"), 1);
  EXPECT_EQ(Effective(cfg, "log.logretention"), 3600);
  // Two of the 15 settings are now valid, which leaves 13 lines.
  EXPECT_EQ(ReplacedSettings(cfg).size(), want.size() - 2);

  // Without a prefix the clean-up, the only reader of logretention, is off.
  cfg.log.logretention = 0;
  // Retention is back at 0, so the missing line can come from the empty prefix alone.
  cfg.log.logprefix = "";
  for (const auto& line : ReplacedSettings(cfg)) EXPECT_EQ(line.find("logretention"), std::string::npos) << line;
}

}  // namespace
}  // namespace agent::config
