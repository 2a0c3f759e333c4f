/*
 * Passes JSON text to ParseConfig, mostly the example file with one part edited, and checks either
 * the resulting fields or the exact error. Keys match in any letter case, unknown ones are
 * skipped, and one wrong value fails the whole load with the dotted path of the setting. A missing
 * or null section is an error, except for klog, which falls back to a default. The result may be
 * read as a configuration only after ok() has been checked. Nothing is published, so the tests do
 * not depend on each other.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent/config/config.h"
#include "tests/support/temp_dir.h"

namespace agent::config {
namespace {

using Json = nlohmann::ordered_json;

const std::string kExample = std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json";

// Reads the file again on each call, so a caller can change its copy freely.
Json Example() { return Json::parse(testsupport::ReadFile(kExample)); }

// The expected values are those of the example file, so a change there has to be repeated here.
TEST(ParseConfig, ExampleFileHasEverySetting) {
  auto cfg = ParseConfig(testsupport::ReadFile(kExample));
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg->ip, "127.0.0.2");
  EXPECT_EQ(cfg->zk, "127.0.0.1:2181");
  EXPECT_EQ(cfg->plugin.dir, "plugin/");
  EXPECT_EQ(cfg->heartbeat.ns, "/skywatch3/heartbeat");
  EXPECT_EQ(cfg->heartbeat.alive_interval, 60);
  EXPECT_EQ(cfg->heartbeat.conf_interval, 300);
  EXPECT_EQ(cfg->heartbeat.timeout, 5);
  EXPECT_EQ(cfg->transfer.ns, "/skywatch3/transfer");
  EXPECT_TRUE(cfg->transfer.enabled);
  EXPECT_EQ(cfg->transfer.interval, 60);
  EXPECT_EQ(cfg->transfer.timeout, 10);
  EXPECT_EQ(cfg->interval.diskio, 60);
  EXPECT_EQ(cfg->log.logprefix, "corvane_");
  EXPECT_EQ(cfg->log.logtotalsize, 500);
  EXPECT_EQ(cfg->log.logretention, 86400);
  EXPECT_DOUBLE_EQ(cfg->limit.cpu, 0.5);
  EXPECT_EQ(cfg->limit.memory, 512);
  EXPECT_EQ(cfg->collector.ifaceprefix, (std::vector<std::string>{"eth", "em", "bond", "eno", "ens", "enp"}));
  EXPECT_EQ(cfg->collector.filesys.mountPoint.blacklist,
            (std::vector<std::string>{"^/run", "^/sys", "^/proc", "^/dev"}));
  EXPECT_TRUE(cfg->http.enabled);
  EXPECT_EQ(cfg->http.listen_port, 1988);
  EXPECT_EQ(cfg->package.queuelen, 100000);
  EXPECT_EQ(cfg->resend.datadirgray, "data/resend_gray");
}

TEST(ParseConfig, KeysMatchWithoutLetterCaseAndUnknownOnesAreIgnored) {
  for (const char* key : {"Transfer", "TRANSFER"}) {
    Json j = Example();
    // Without this the text would hold the section twice, since "transfer" and "Transfer" name the
    // same one.
    j.erase("transfer");
    j[key] = {{"Addr", "127.0.0.1:8433"}, {"TIMEOUT", 3}, {"enabled", false}};
    // A new key goes to the end. If the file already has the section in other letters, this later
    // one has to win.
    j["Plugin"] = {{"DIR", "/x"}};
    j["no_such_key"] = {{"nested", {1, 2}}};
    j["log"]["extra"] = "ignored";
    auto cfg = ParseConfig(j.dump());
    ASSERT_TRUE(cfg.ok()) << key << ": " << cfg.error();
    EXPECT_EQ(cfg->transfer.addr, "127.0.0.1:8433") << key;
    EXPECT_EQ(cfg->transfer.timeout, 3) << key;
    EXPECT_FALSE(cfg->transfer.enabled) << key;
    EXPECT_EQ(cfg->plugin.dir, "/x") << key;
  }
}

TEST(ParseConfig, WrongValuesFailTheWholeLoad) {
  struct Case {
    const char* section;
    const char* key;
    Json value;
    const char* error;
  };
  // Covers wrong types, numbers too large for their field and a value outside its allowed range.
  // 18446744073709551615 is 2^64 - 1 and does not fit int64; 4294967296 is 2^32, which a plain
  // cast to int32 would turn into 0. The -1 has the right type but is refused as a count. List
  // elements are named by index from 0, so the 7 is blacklist[1].
  const Case cases[] = {
      {"package", "size", "100", "package.size: expected integer, got string"},
      {"package", "frequency", 1.5, "package.frequency: expected integer, got real number 1.5"},
      {"resend", "splittime", 18446744073709551615ull,
       "resend.splittime: number 18446744073709551615 out of range for int64"},
      {"limit", "memory", 4294967296ll, "limit.memory: number 4294967296 out of range for int32"},
      {"limit", "cpu", "1", "limit.cpu: expected number, got string"},
      {"http", "enabled", 1, "http.enabled: expected bool, got number"},
      {"collector", "ifaceprefix", "eth", "collector.ifaceprefix: expected array, got string"},
      {"collector", "filesys", Json{{"mountPoint", {{"blacklist", {"^/run", 7}}}}},
       "collector.filesys.mountPoint.blacklist[1]: expected string, got number"},
      {"package", "queuelen", -1, "package.queuelen: must not be negative, got -1"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the faults apart, so the error can come from this one value
    // only.
    Json j = Example();
    j[c.section][c.key] = c.value;
    auto cfg = ParseConfig(j.dump());
    ASSERT_FALSE(cfg.ok()) << c.error;
    EXPECT_EQ(cfg.error(), c.error);
  }
  // Every section is missing here too, yet the wrong type is what gets reported. A top-level key
  // has no section in front of its name.
  auto top = ParseConfig(R"({"ip": 5})");
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error(), "ip: expected string, got number");
}

TEST(ParseConfig, EverySectionMustBeAnObject) {
  const Json example = Example();
  for (const auto& [name, value] : example.items()) {
    // Plain values such as ip may be left out; the rule is about sections.
    if (!value.is_object() || name == "klog") continue;  // klog: optional, see below
    const std::string want = "missing section \"" + name + "\"";
    Json missing = Example();
    missing.erase(name);
    auto a = ParseConfig(missing.dump());
    ASSERT_FALSE(a.ok()) << name;
    EXPECT_EQ(a.error(), want);

    // A later null drops a section given earlier.
    std::string with_null = Example().dump();
    with_null.insert(with_null.size() - 1, ",\"" + name + "\":null");
    auto b = ParseConfig(with_null);
    ASSERT_FALSE(b.ok()) << name;
    EXPECT_EQ(b.error(), want);
  }
  // Each text is valid JSON, so the error has to come from the check of the top-level type and not
  // from the parser.
  for (const char* text : {"[]", "null", "3", "\"x\""}) {
    auto r = ParseConfig(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().rfind("expected object, got ", 0), 0u) << r.error();
  }
  auto syntax = ParseConfig("{\"ip\":");
  ASSERT_FALSE(syntax.ok());
  EXPECT_NE(syntax.error().find("parse error"), std::string::npos) << syntax.error();
}

TEST(ParseConfig, CollectorPartsThatAreMissingReadAsEmpty) {
  Json j = Example();
  // Three kinds of absence at once: mountPoint is null, fileSystem is an empty object, and
  // ifaceprefix and diskstats are not there at all. None of them is an error, unlike a missing
  // collector section.
  j["collector"] = {{"filesys", {{"mountPoint", nullptr}, {"fileSystem", Json::object()}}}};
  // A null for a plain string reads as the empty string.
  j["ip"] = nullptr;
  auto cfg = ParseConfig(j.dump());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  const CollectorConfig& c = cfg->collector;
  EXPECT_TRUE(c.ifaceprefix.empty());
  EXPECT_TRUE(c.diskstats.deviceName.whitelist.empty() && c.diskstats.deviceName.blacklist.empty());
  EXPECT_TRUE(c.filesys.mountPoint.blacklist.empty() && c.filesys.fileSystem.whitelist.empty());
  EXPECT_EQ(cfg->ip, "");
}

}  // namespace
}  // namespace agent::config

namespace agent::config {
namespace {

// Files written before the kernel-log setting existed still load.
TEST(ParseConfig, KlogSectionIsOptional) {
  // The same object goes through four loads, each changing just the klog part left by the one
  // before.
  Json j = Example();
  auto cfg = ParseConfig(j.dump());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg->klog.file, "/var/log/messages");
  j["klog"] = Json::object({{"File", "/dev/kmsg"}});  // letter case does not matter
  cfg = ParseConfig(j.dump());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg->klog.file, "/dev/kmsg");
  j.erase("klog");
  cfg = ParseConfig(j.dump());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg->klog.file, "/var/log/messages");
  // Being optional covers absence only; a wrong type still fails the load.
  j["klog"] = Json::object({{"file", 3}});
  cfg = ParseConfig(j.dump());
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error(), "klog.file: expected string, got number");
}

TEST(ParseConfig, RemoteAdminIsOffUnlessTheFileTurnsItOn) {
  Json j = Example();
  auto cfg = ParseConfig(j.dump());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_FALSE(cfg->http.remote_admin);
  // Leaving the key out has to mean off. The erase also makes room for the differently spelled key
  // below, which would otherwise be a second entry for the same setting.
  j["http"].erase("remote_admin");
  cfg = ParseConfig(j.dump());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_FALSE(cfg->http.remote_admin);
  j["http"]["Remote_Admin"] = true;
  cfg = ParseConfig(j.dump());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_TRUE(cfg->http.remote_admin);
  j["http"]["Remote_Admin"] = "yes";
  cfg = ParseConfig(j.dump());
  ASSERT_FALSE(cfg.ok());
  // The error uses the setting's own spelling, not the "Remote_Admin" written in the file.
  EXPECT_EQ(cfg.error(), "http.remote_admin: expected bool, got string");
}

}  // namespace
}  // namespace agent::config
