// The operator's tools on the real binary: -check, -once, the metric reference
// and SIGHUP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/count_of.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFile;

// Runs the agent binary on configurations written to a temporary directory and judges it by exit
// status, standard output and standard error. Tests take a valid document from BaseConfig as a
// JSON object, edit single keys, dump it to a file and start the binary on it. WarnLines and
// RunOnce turn the output into values that can be compared without time stamps or order. The
// signal test differs: it keeps one agent running, rewrites its file between signals and counts
// log lines, so its steps build on each other.
const std::string kAgent = SW_AGENT_BIN;
// Matches the date, time, source file and line number that head a log line. The file name part
// takes only lower-case letters and underscores, so a message from a source file with a digit in
// its name would not match.
const std::string kPrefix = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [a-z_]+\.cpp:\d+: )";

// A configuration with nothing to reach: port 1 on loopback has no listener.
nlohmann::json BaseConfig(const std::string& dir) {
  // Returned parsed, so that a test can change one key and dump the rest unchanged. `dir` is
  // pasted into the JSON text unescaped and must hold no quote or backslash.
  return nlohmann::json::parse(R"({
  "ip": "127.0.0.2", "zk": "127.0.0.1:1",
  "plugin": {"dir": "", "wget": ""},
  "heartbeat": {"ns": "/skywatch3/heartbeat", "timeout": 5, "alive_interval": 60, "conf_interval": 300},
  "transfer": {"ns": "/skywatch3/transfer", "enabled": true, "interval": 60, "timeout": 5, "token": "s3cret"},
  "interval": {"cpu": 60, "net": 60, "mem": 60, "load": 60, "diskio": 60, "agent": 60},
  "log": {"logdir": ")" + dir + R"(/log", "logprefix": "corvane_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "DEBUG", "logretention": 86400},
  "limit": {},
  "collector": {"ifaceprefix": ["lo"], "diskstats": {"deviceName": {"whitelist": [".*"]}},
                "filesys": {"fileSystem": {}, "mountDevice": {}, "mountPoint": {}}},
  "http": {"enabled": false, "listen_port": 1},
  "package": {"size": 100, "frequency": 10, "queuelen": 1000},
  "resend": {"enabled": false, "datadir": ")" +
                               dir + R"(/resend", "datadirgray": ""}
})");
}

// Each line is cut to start at "[WARN]", which drops the time and source position and leaves text
// that can be compared exactly.
std::vector<std::string> WarnLines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (auto p = line.find("[WARN]"); p != std::string::npos) out.push_back(line.substr(p));
  }
  return out;
}

// Each case edits a fresh valid configuration and names the expected status, error and warnings.
// Warnings leave the status at 0; an error gives 1, and the same file must then also be refused
// without -check.
TEST(CheckMode, ValidatesAndPrintsTheEffectiveConfiguration) {
  TempDir dir;
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> edit;
    int status;
    std::string error;               // pattern of the one error line after the prefix
    std::vector<std::string> warns;  // exact WARN lines
    mode_t mode = 0600;              // of the configuration file
  };
  const std::string check = R"(\[ERROR\]\[config\]\[LoadConfig\] check config file: \S+ fail: )";
  // The edits hold `dir` by reference and run later, inside the loop; some also create the files
  // their configuration names.
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, 0, "", {}},
      {"unknown keys",
       [](auto& c) {
         // The misspelt keys sit at different depths, from the top level to three objects down, to
         // show that the warning gives the full dotted path.
         c["transfer"]["queue_len"] = 5;
         c["heartbeat"]["alive_intervall"] = 10;
         c["collector"]["filesys"]["mountPoint"]["whitelst"] = nlohmann::json::array();
         c["extra"] = true;
       },
       0,
       "",
       {"[WARN][config][LoadConfig] unknown key heartbeat.alive_intervall",
        "[WARN][config][LoadConfig] unknown key transfer.queue_len",
        "[WARN][config][LoadConfig] unknown key collector.filesys.mountPoint.whitelst",
        "[WARN][config][LoadConfig] unknown key extra"}},
      {"replaced values",
       [](auto& c) {
         // The limit and the substitute depend on the key: a timeout of 0 becomes 10, an interval
         // of -5 becomes 60, and a retention of 60, though positive, is raised to 3600.
         c["transfer"]["timeout"] = 0;
         c["interval"]["cpu"] = -5;
         c["package"]["size"] = 0;
         c["log"]["logretention"] = 60;
       },
       0,
       "",
       {"[WARN][config][LoadConfig] transfer.timeout 0 is below 1, using 10",
        "[WARN][config][LoadConfig] interval.cpu -5 is below 1, using 60",
        "[WARN][config][LoadConfig] log.logretention 60 is below 3600, using 3600",
        "[WARN][config][LoadConfig] package.size 0 is below 1, using 1"}},
      {"secrets in files of their own",
       [&](auto& c) {
         // This credential, the token in the file and the inline token all contain "s3cret", so
         // the single search of the output further down covers the three of them.
         c["zk_auth"] = "digest:ops:zk-s3cret";
         WriteFile(dir / "token", "file-s3cret\n");
         chmod((dir / "token").c_str(), 0600);
         c["transfer"]["token_file"] = dir / "token";
       },
       0,
       "",
       {}},
      {"token in a file others can read",
       [](auto&) {},
       0,
       "",
       {"[WARN][config][LoadConfig] configuration file " + dir / "cfg.json" +
        " holds transfer.token and is readable by group or others (mode 0644): chmod 0600 " + dir / "cfg.json" +
        ", or move the token to a file named by transfer.token_file"},
       0644},
      {"unknown disabled collector",
       [](auto& c) {
         // One right and one misspelt name: only the second may be warned about.
         c["collector"]["disabled"] = {"CpuMetrics", "CpuMetricz"};
       },
       0,
       "",
       {"[WARN][config][LoadConfig] collector.disabled: no collector named CpuMetricz"}},
      {"zk without port",
       [](auto& c) { c["zk"] = "127.0.0.1"; },
       1,
       check + R"(zk: expected .*host:port.*, got "127\.0\.0\.1")",
       {}},
      {"zk port out of range",
       [](auto& c) { c["zk"] = "127.0.0.1:2181,127.0.0.1:99999"; },
       1,
       check + R"(zk: expected .*1 to 65535, got "127\.0\.0\.1:2181,127\.0\.0\.1:99999")",
       {}},
      {"zk empty", [](auto& c) { c["zk"] = ""; }, 1, check + R"(zk: expected .*, got "")", {}},
      {"transfer.addr without port",
       [](auto& c) { c["transfer"]["addr"] = "127.0.0.1"; },
       1,
       check + R"(transfer\.addr: expected host:port.*, got "127\.0\.0\.1")",
       {}},
      {"heartbeat.addr port 0",
       [](auto& c) { c["heartbeat"]["addr"] = "h:0"; },
       1,
       check + R"(heartbeat\.addr: expected host:port.*, got "h:0")",
       {}},
      {"ip not an address",
       [](auto& c) { c["ip"] = "300.1.2.3"; },
       1,
       check + R"(ip: expected an IPv4 or IPv6 address, got "300\.1\.2\.3")",
       {}},
      {"zk_auth without a scheme",
       [](auto& c) { c["zk_auth"] = "ops-zk-s3cret"; },
       1,
       check + R"(zk_auth: expected scheme:credential \(e\.g\. digest:user:password\), got a value without ':')",
       {}},
      {"empty token file",
       [&](auto& c) {
         // A file with nothing but a line break counts as empty, so the line break is not taken
         // for a token.
         WriteFile(dir / "empty", "\n");
         c["transfer"]["token_file"] = dir / "empty";
       },
       1,
       check + R"(transfer\.token_file: \S+/empty holds no token)",
       {}},
      {"token file a directory",
       [&](auto& c) { c["transfer"]["token_file"] = dir.path(); },
       1,
       check + R"(transfer\.token_file: \S+ is a directory, not a file holding the token)",
       {}},
      {"list expression",
       [](auto& c) {
         // The index in the message counts from 0: "^/run" is entry 0 and valid, "(x" is entry 1
         // and lacks its closing parenthesis.
         c["collector"]["filesys"]["mountPoint"]["blacklist"] = {"^/run", "(x"};
       },
       1,
       check + R"(collector\.filesys\.mountPoint\.blacklist\[1\]: expected a valid expression, got "\(x".*)",
       {}},
      {"plugin.user unknown",
       [](auto& c) { c["plugin"]["user"] = "no-such-user-sw3"; },
       1,
       check + R"(plugin\.user: expected a local user, got "no-such-user-sw3" \(no such user\))",
       {}},
      {"plugin.ca_file missing",
       [&](auto& c) { c["plugin"]["ca_file"] = dir / "none.pem"; },
       1,
       check +
           R"(plugin\.ca_file: expected a readable file of PEM certificates, got "\S+/none\.pem" \(.*No such file.*\))",
       {}},
      {"plugin.ca_file not PEM",
       [&](auto& c) { c["plugin"]["ca_file"] = dir / "notpem.pem"; },
       1,
       check +
           R"(plugin\.ca_file: expected a readable file of PEM certificates, got "\S+/notpem\.pem" \(no PEM certificate in it\))",
       {}},
  };
  // Written before the loop because the edit of its case only names the file.
  WriteFile(dir / "notpem.pem", "not a certificate\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no edit carries over into the next one.
    auto cfg = BaseConfig(dir.path());
    c.edit(cfg);
    WriteFile(dir / "cfg.json", cfg.dump());
    // The path is reused by every case, so the mode is set each time; 0644 is what brings up the
    // warning about a readable token.
    chmod((dir / "cfg.json").c_str(), c.mode);
    auto r = RunProcess({kAgent, "-check", "-c", dir / "cfg.json"});
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    std::vector<std::string> want = c.warns, got = WarnLines(r.err);
    // Sorting both sides leaves the order of the warnings open but not their number: a missing,
    // extra or repeated line still fails.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << r.err;
    if (c.status != 0) {
      // regex_match has to cover the whole of standard error and "." does not match a line break,
      // so a second line of output would fail this.
      EXPECT_TRUE(std::regex_match(r.err, std::regex(kPrefix + c.error + "\n"))) << r.err;
      EXPECT_EQ(r.out, "");
      // Start-up refuses the same file with the same line.
      auto start = RunProcess({kAgent, "-c", dir / "cfg.json"});
      EXPECT_EQ(start.exit_status, 1);
      EXPECT_TRUE(std::regex_match(start.err, std::regex(kPrefix + c.error + "\n"))) << start.err;
      continue;
    }
    // Standard output must be one JSON document and nothing else, or the parse throws and the test
    // fails.
    const auto shown = nlohmann::json::parse(r.out);
    EXPECT_EQ(shown["transfer"]["token"], "******");
    EXPECT_EQ(shown["zk"], cfg["zk"]);
    EXPECT_EQ(shown["transfer"]["timeout"], cfg["transfer"]["timeout"]);  // as written, not replaced
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    // A check that succeeds does not log the loader's success line, which the reload test below
    // counts in a running agent.
    EXPECT_EQ(r.err.find("read config file"), std::string::npos) << r.err;
  }
  // Nothing started: no log file, no resend directory.
  EXPECT_FALSE(std::filesystem::exists(dir / "log"));
  // This covers the refused start-ups of the loop as well, since they ran on the same directory.
  EXPECT_FALSE(std::filesystem::exists(dir / "resend"));
}

// The loader's own failures read the same whatever the mode.
TEST(CheckMode, LoaderFailuresMatchStartUp) {
  // The plain start gives the reference line for each bad path, and -check and -once must then
  // print the same text. The inputs are an empty path, a missing file, cut-off JSON, a string
  // where a number belongs and a document without its "package" section.
  TempDir dir;
  WriteFile(dir / "notjson.json", "{\"ip\": ");
  WriteFile(dir / "wrongtype.json", R"({"package": {"size": "100"}})");
  auto no_package = BaseConfig(dir.path());
  no_package.erase("package");
  WriteFile(dir / "nopackage.json", no_package.dump());
  for (const std::string& path :
       {std::string(), dir / "missing.json", dir / "notjson.json", dir / "wrongtype.json", dir / "nopackage.json"}) {
    const auto start = RunProcess({kAgent, "-c", path});
    ASSERT_EQ(start.exit_status, 1) << path;
    // Compared from "[ERROR]" on, as the time before it differs between runs. Without that word
    // find gives npos and substr throws, which fails the test too.
    const std::string line = start.err.substr(start.err.find("[ERROR]"));
    for (const char* mode : {"-check", "-once"}) {
      const auto r = RunProcess({kAgent, mode, "-c", path});
      EXPECT_EQ(r.exit_status, 1) << mode << " " << path;
      // This also makes sure there is only one line, so the comparison below covers the complete
      // message.
      EXPECT_TRUE(std::regex_match(r.err, std::regex(kPrefix + R"(\[ERROR\].*\n)"))) << r.err;
      EXPECT_EQ(r.err.substr(r.err.find("[ERROR]")), line) << mode;
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace

namespace {

// One metric can come with several tag strings, such as one for each network interface, so each
// name maps to a set. Values are not kept.
struct OnceRun {
  int status = -1;
  std::string err;
  std::map<std::string, std::set<std::string>> tags_by_metric;
};

// Every output line must be a JSON object with the fields read here: parse and at() throw
// otherwise. The expectations are non-fatal, so a wrong field is recorded and the run is still
// returned.
OnceRun RunOnce(const TempDir& dir, const nlohmann::json& cfg) {
  WriteFile(dir / "cfg.json", cfg.dump());
  auto r = RunProcess({kAgent, "-once", "-c", dir / "cfg.json"});
  OnceRun out{r.exit_status, r.err, {}};
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto v = nlohmann::json::parse(line);  // one object per line
    EXPECT_EQ(v.at("Endpoint"), "127.0.0.2") << line;
    EXPECT_EQ(v.at("MetricType"), "gauge") << line;
    // The bound rules out a zero or otherwise unset time stamp.
    EXPECT_GT(v.at("Timestamp").get<int64_t>(), 1700000000) << line;
    EXPECT_GE(v.at("Frequency").get<int64_t>(), 1) << line;
    // A value without tags is entered as an empty string, so the metric's name is still recorded.
    out.tags_by_metric[v.at("Metric")].insert(v.value("Tags", ""));
  }
  return out;
}

}  // namespace

// Transfer is enabled and the ZooKeeper address has no listener, yet the run must end with 0: a
// single run does not depend on any server.
TEST(OnceMode, EveryEnabledCollectorReportsWithoutServersOrLogs) {
  TempDir dir;
  auto cfg = BaseConfig(dir.path());
  const auto run = RunOnce(dir, cfg);
  ASSERT_EQ(run.status, 0) << run.err;
  // One name of each collector that reports on any host without watch lists
  // (OpenFileNum needs a nofile line in /etc/security/limits.conf).
  for (const char* metric :
       {"sys.host.cpu.usage", "sys.host.memory.used", "sys.host.loadavg1min", "sys.host.process.count",
        "sys.host.net.in.bytes", "sys.host.tcp.establish.count", "sys.host.topprocess.cpu.usage",
        "sys.host.agent.alive", "sys.host.agent.retry", "sys.host.filled.data.volume"}) {
    EXPECT_TRUE(run.tags_by_metric.contains(metric)) << metric << "\n" << run.err;
  }
  // Its reachability check would GET plugin.wget: left out of a single run.
  EXPECT_FALSE(run.tags_by_metric.contains("sys.host.agent.addr.resolution"));
  // Fatal, because at() in the next line would throw for a missing name.
  ASSERT_TRUE(run.tags_by_metric.contains("sys.host.net.in.bytes"));
  EXPECT_TRUE(run.tags_by_metric.at("sys.host.net.in.bytes").contains("iface=lo"));
  EXPECT_FALSE(std::filesystem::exists(dir / "log"));

  // Two spellings are covered: a bare collector name and one with a path in front. The memory
  // metric checked last shows that other collectors still report.
  cfg["collector"]["disabled"] = {"CpuMetrics", "agent/funcs.Top"};
  const auto fewer = RunOnce(dir, cfg);
  ASSERT_EQ(fewer.status, 0) << fewer.err;
  EXPECT_FALSE(fewer.tags_by_metric.contains("sys.host.cpu.usage"));
  EXPECT_FALSE(fewer.tags_by_metric.contains("sys.host.topprocess.cpu.usage"));
  EXPECT_TRUE(fewer.tags_by_metric.contains("sys.host.memory.used"));
}

// docs/metrics.md has a row for every name the collectors produce here.
TEST(OnceMode, MetricReferenceListsEveryProducedName) {
  const std::string doc = testsupport::ReadFile(std::string(SW_SOURCE_DIR) + "/docs/metrics.md");
  std::set<std::string> documented;
  // The line break in front ties the match to the first cell of a table row, so names in backticks
  // in later cells or in running text are passed over. A row "| `sys.host.cpu.usage` |" adds
  // sys.host.cpu.usage.
  const std::regex row(R"(\n\| `([^`]+)` \|)");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator(); ++it) {
    documented.insert((*it)[1]);
  }
  // Guards the pattern itself: if the table's layout changed and few rows matched, the test stops
  // here and not with a long list of missing names.
  ASSERT_GT(documented.size(), 50u);
  TempDir dir;
  auto cfg = BaseConfig(dir.path());
  const auto run = RunOnce(dir, cfg);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_FALSE(run.tags_by_metric.empty());
  // Checked in one direction only: the document may list names this run did not produce, as some
  // depend on the host or the configuration.
  for (const auto& [metric, tags] : run.tags_by_metric) {
    EXPECT_TRUE(documented.contains(metric)) << metric << " has no row in docs/metrics.md";
  }
}

// The file goes through three states: valid, valid with an unknown key, and refused. Counting
// success and error lines tells which load each signal caused.
TEST(ReloadSignal, HangupReloadsAndABrokenFileKeepsTheRunningConfiguration) {
  TempDir dir;
  auto cfg = BaseConfig(dir.path());
  cfg["zk"] = SW_ZK_ADDR;
  WriteFile(dir / "cfg.json", cfg.dump());
  const pid_t pid = testsupport::StartProcess({kAgent, "-c", dir / "cfg.json"}, dir / "out", dir / "err");
  ASSERT_GT(pid, 0);
  // The signal must wait for this line: SIGHUP ends a process that has not yet installed a handler
  // for it.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return testsupport::ReadFile(dir / "out").find("[main] start agent success\n") != std::string::npos; },
      std::chrono::seconds(20)))
      << testsupport::ReadFile(dir / "err");
  // Reads the file again on each call, so the waits below see lines as the agent adds them.
  auto count = [&](const std::string& text) { return testsupport::CountOf(testsupport::ReadFile(dir / "err"), text); };
  const std::string success = "[INFO][config][LoadConfig] read config file: " + (dir / "cfg.json") + " success";
  // The load at start has already written one success line, so the first reload is the one that
  // brings the count to 2.
  ASSERT_EQ(count(success), 1u);

  cfg["transfer"]["typo"] = 1;
  WriteFile(dir / "cfg.json", cfg.dump());
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return count(success) == 2; }, std::chrono::seconds(5)));
  // Counted once without waiting, so the warning has to be in the log by the time the success line
  // is.
  EXPECT_EQ(count("[WARN][config][LoadConfig] unknown key transfer.typo"), 1u);

  // An address without a port is valid JSON but fails the check of values, so this refusal comes
  // after parsing.
  cfg["zk"] = "127.0.0.1";
  WriteFile(dir / "cfg.json", cfg.dump());
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return count("[ERROR][config][LoadConfig] check config file: ") == 1; },
                                     std::chrono::seconds(5)));
  // Still 2: the refused file must not be reported as loaded.
  EXPECT_EQ(count(success), 2u);
  EXPECT_EQ(kill(pid, 0), 0);  // still running
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // After a refused reload the agent must still end in order on SIGTERM, with status 0.
  EXPECT_EQ(testsupport::WaitProcess(pid, std::chrono::seconds(10)), 0);
}
