// One plugin run end to end on the file system: scripts checked or downloaded
// from a loopback server, run, their output decoded and handed to the senders.
#include "agent/plugins/plugin_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/config.h"
#include "agent/plugins/plugin_stats.h"
#include "agent/plugins/script_check.h"
#include "agent/stats/counters.h"
#include "corvane/log/logger.h"
#include "tests/agent/plugins/script_server.h"
#include "tests/support/fake_transport.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace agent::plugins {
namespace {

using testsupport::LogCapture;
using testsupport::ScriptServer;
using testsupport::TempDir;

// What the runner handed to each send.
struct Sent {
  // One inner list for each send: the outer size counts sends, the inner size the values sent
  // together.
  std::vector<model::MetricList> update;
  std::vector<model::MetricList> gray;
  std::vector<std::vector<model::StringMetricValue>> text;
};

// FileMd5 takes a path, so the content goes into a directory of its own and the plugin directory
// under test gains no extra entry.
std::string Md5Of(const std::string& content) {
  TempDir d;
  testsupport::WriteFile(d / "f", content);
  return FileMd5(d / "f").value();
}

// A name that never failed gives 0. The key is the whole ScriptName, comma list included, and
// SetUp does not reset the counts, so a test that reuses a name has to compare with an earlier
// reading.
int64_t Failed(const std::string& name) {
  auto m = GetFailedNumMap();
  return m.count(name) ? m[name] : 0;
}

class PluginRunTest : public ::testing::Test {
 protected:
  // Tests also call this by hand between cases to drop the recorded sends and clear the gray
  // address. Files in the plugin directory and the failure counts stay, which is why most cases
  // use script names of their own.
  void SetUp() override {
    transport.Clear();
    SetGray("");
  }
  void SetGray(const std::string& gray) {
    config::UpdateConfig([&](config::GlobalConfig& c) {
      c.ip = "127.0.0.2";
      c.plugin.dir = dir.path() + "/";
      // The script name is appended to this prefix to form the download address.
      c.plugin.wget = server.prefix();
      c.transfer.gray = gray;
    });
  }
  // A plugin whose single script `name` holds `body`, present in the plugin dir.
  model::PluginItem Local(const std::string& name, const std::string& body, int64_t report_type = 0) {
    // The checksum is taken from the same body, so the script counts as in place and the run needs
    // no download.
    testsupport::WriteFile(dir / name, body);
    return Item(name, Md5Of(body), report_type);
  }
  // Nothing is written to disk here: with no file of that name in the plugin directory, the run
  // has to download it.
  static model::PluginItem Item(const std::string& name, const std::string& md5, int64_t report_type = 0) {
    model::PluginItem item;
    item.Id = 1;
    item.Frequency = 60;
    item.ScriptName = name;
    item.ScriptMD5 = md5;
    item.MetricName = "m." + name;
    item.ReportType = report_type;
    item.ScriptTimeout = 5;
    return item;
  }
  // Adds up all three kinds of send, so a result of 0 shows that nothing left the runner by any
  // path.
  size_t Sends() {
    const Sent rec = Recorded();
    return rec.update.size() + rec.gray.size() + rec.text.size();
  }
  Sent Recorded() const {
    using Op = testsupport::FakeTransport::Op;
    Sent rec;
    for (const auto& s : transport.SentBy(Op::kUpdate)) rec.update.push_back(s.values);
    for (const auto& s : transport.SentBy(Op::kUpdateGray)) rec.gray.push_back(s.values);
    for (const auto& s : transport.SentBy(Op::kStringUpdate)) rec.text.push_back(s.texts);
    return rec;
  }

  TempDir dir;
  ScriptServer server;
  testsupport::FakeTransport transport;
};

TEST_F(PluginRunTest, NumericValuesAreStampedAndFollowedByTheMarker) {
  const int64_t decoded = stats::PluginProcesNum.load();
  // The output writes its keys as value and TAGS and names a metric x. Keys are matched whatever
  // their case, and the plugin's own metric name replaces x.
  model::PluginItem item =
      Local("num.sh", "#!/bin/sh\necho '[{\"value\": 1.5, \"TAGS\": \"a=b\", \"metric\": \"x\"}]'\n");
  // Differs from the 60 that Item sets, so the checks below show that both the value and the
  // marker take the plugin's frequency.
  item.Frequency = 30;
  // The same script runs without and with a gray address: the normal update is the same both
  // times, and the address only adds a second send.
  for (const std::string gray : {"", "127.0.0.1:1"}) {
    // Clears the previous round's sends; it also empties the gray address, so SetGray must come
    // after it.
    SetUp();
    SetGray(gray);
    PluginRun(item);
    const Sent rec = Recorded();
    ASSERT_EQ(rec.update.size(), 1u) << gray;
    const auto& v = rec.update[0];
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->Metric, "m.num.sh");
    EXPECT_EQ(v[0]->Endpoint, "127.0.0.2");
    EXPECT_EQ(v[0]->Tags, "a=b");
    EXPECT_EQ(v[0]->Value, 1.5);
    EXPECT_EQ(v[0]->Frequency, 30);
    EXPECT_NEAR(v[0]->Timestamp, common::UnixSeconds(), 5);
    // The marker follows the script's own values in the same send: 1 when the script ended in
    // time, 0 when it was killed at its limit.
    EXPECT_EQ(v[1]->Metric, "sys.host.plugin.timeout");
    EXPECT_EQ(v[1]->Tags, "plugin=m.num.sh");
    EXPECT_EQ(v[1]->Value, 1);
    EXPECT_EQ(v[1]->Frequency, 30);
    EXPECT_EQ(rec.gray.size(), gray.empty() ? 0u : 1u);
    EXPECT_TRUE(rec.text.empty());
  }
  // Two rounds with one script value each add 2, so the marker is not counted.
  EXPECT_EQ(stats::PluginProcesNum.load(), decoded + 2);
  EXPECT_EQ(Failed("num.sh"), 0);
  EXPECT_EQ(GetCurrentLatencyMap().count("num.sh"), 1u);
  EXPECT_EQ(server.requests(), 0);  // a matching script is not downloaded
}

// ReportType picks the path: 0 sends numbers, 1 sends text, 2 runs the script and only logs it,
// and an unknown type such as 7 sends nothing and is logged as illegal.
TEST_F(PluginRunTest, TextAndRunOnlyPlugins) {
  PluginRun(Local("text.sh", "#!/bin/sh\necho '[{\"Value\": \"up\", \"Tags\": \"x=y\"}]'\n", 1));
  {
    const Sent rec = Recorded();
    ASSERT_EQ(rec.text.size(), 1u);
    ASSERT_EQ(rec.text[0].size(), 1u);
    EXPECT_EQ(rec.text[0][0].Value, "up");
    EXPECT_EQ(rec.text[0][0].Metric, "m.text.sh");
    EXPECT_EQ(rec.text[0][0].Endpoint, "127.0.0.2");
    EXPECT_TRUE(rec.update.empty());  // no marker for text values
  }
  // Drops the text send above, so that the count below covers only the next two runs.
  SetUp();
  LogCapture cap;
  PluginRun(Local("only.sh", "#!/bin/sh\necho '[{\"Value\": 1}]'\n", 2));
  PluginRun(Local("odd.sh", "#!/bin/sh\necho '[{\"Value\": 1}]'\n", 7));
  EXPECT_EQ(Sends(), 0u);
  EXPECT_TRUE(cap.Contains("exec plugin:" + dir.path() + "/only.sh success,jobid:"));
  EXPECT_TRUE(cap.Contains("[plugins][PluginRun] plugin.ReportType illegal"));
}

// Runs whose script misbehaves: counted failures, what still gets sent.
TEST_F(PluginRunTest, MisbehavingScripts) {
  struct Case {
    std::string name;
    std::string body;
    int64_t report_type;
    int64_t failures;
    size_t values_sent;  // numeric values in the one update, 0 for none
    std::string log;
  };
  // Numeric output must be a JSON array of objects whose Value is a number; empty output, a bare
  // object, a null entry or a quoted number fails the whole run. Valid output is dropped too when
  // the exit status is not 0. Broken text output is logged but not counted as a failure. Writing
  // to stderr is no failure in itself: stderr.sh still sends its value and the marker, hence 2.
  // Output is capped at 16 MiB on stdout and 1 MiB on stderr, and a script that goes over is
  // killed.
  const std::vector<Case> cases = {
      {"exit1.sh", "#!/bin/sh\necho '[{\"Value\": 1}]'\nexit 1\n", 0, 1, 0, "failed, error:exit status 1"},
      {"empty.sh", "#!/bin/sh\n", 0, 1, 0, "json.Unmarshal stdout of"},
      {"broken.sh", "#!/bin/sh\necho '[{\"Value\": '\n", 0, 1, 0, "json.Unmarshal stdout of"},
      {"object.sh", "#!/bin/sh\necho '{\"Value\": 1}'\n", 0, 1, 0, "json.Unmarshal stdout of"},
      {"nullentry.sh", "#!/bin/sh\necho '[null]'\n", 0, 1, 0, "json.Unmarshal stdout of"},
      {"strvalue.sh", "#!/bin/sh\necho '[{\"Value\": \"1\"}]'\n", 0, 1, 0, "json.Unmarshal stdout of"},
      {"textbroken.sh", "#!/bin/sh\necho 'nope'\n", 1, 0, 0, "json.Unmarshal stdout of"},
      {"stderr.sh", "#!/bin/sh\necho oops >&2\necho '[{\"Value\": 2}]'\n", 0, 0, 2, "stderr, error:oops"},
      {"hugeout.sh", "#!/bin/sh\nexec yes\n", 0, 1, 0, "stdout over 16777216 bytes, killed"},
      {"hugeerr.sh", "#!/bin/sh\nexec yes >&2\n", 0, 1, 0, "stderr over 1048576 bytes, killed"},
      {"noexec.sh", "not a script at all", 0, 1, 0, "failed, error:"},
  };
  for (const Case& c : cases) {
    SetUp();
    LogCapture cap;
    PluginRun(Local(c.name, c.body, c.report_type));
    EXPECT_EQ(Failed(c.name), c.failures) << c.name;
    const Sent rec = Recorded();
    // These runs send no marker either; of the failures, only a timeout reports one.
    if (c.values_sent == 0) {
      EXPECT_TRUE(rec.update.empty() && rec.text.empty()) << c.name;
    } else {
      ASSERT_EQ(rec.update.size(), 1u) << c.name;
      EXPECT_EQ(rec.update[0].size(), c.values_sent) << c.name;
    }
    EXPECT_TRUE(cap.Contains(c.log)) << c.name;
  }
}

// True when `pid` has gone or is a zombie awaiting its reaper.
bool Dead(pid_t pid) {
  // Waits up to 3 s (300 times 10 ms), as a killed process may take a moment to go.
  for (int i = 0; i < 300; ++i) {
    const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the command name, which stands in parentheses and may itself hold a
    // closing one, so the last one is searched for. In "12 (sleep) Z 1" the Z is two places after
    // it.
    const auto close = stat.rfind(')');
    if (stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(PluginRunTest, TimeoutKillsTheGroupAndSendsOnlyMarkerZero) {
  const std::string pid_file = dir / "bg.pid";
  // The background sleep shares the script's process group, and wait keeps the script alive past
  // its 1 s limit. The value is printed before the kill, so the test can tell that it is dropped.
  model::PluginItem item =
      Local("slow.sh", "#!/bin/sh\nsleep 30 &\necho $! > " + pid_file + "\necho '[{\"Value\": 1}]'\nwait\n");
  item.ScriptTimeout = 1;
  LogCapture cap;
  const auto t0 = std::chrono::steady_clock::now();
  PluginRun(item);
  // Far below the 30 s sleep, so the run cannot have waited for the script to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  EXPECT_EQ(Failed("slow.sh"), 1);
  EXPECT_TRUE(cap.Contains("exec plugin:" + dir.path() + "/slow.sh timeout, killed,jobid:"));
  const pid_t bg = std::stoi(testsupport::ReadFile(pid_file));
  EXPECT_TRUE(Dead(bg));
  const Sent rec = Recorded();
  ASSERT_EQ(rec.update.size(), 1u);
  // Just the marker: the value printed before the kill is not sent.
  ASSERT_EQ(rec.update[0].size(), 1u);
  EXPECT_EQ(rec.update[0][0]->Metric, "sys.host.plugin.timeout");
  EXPECT_EQ(rec.update[0][0]->Value, 0);
  EXPECT_TRUE(rec.gray.empty());
}

// For /proc/self/fd the count includes the descriptor opened for the listing itself. Each reading
// has it, so readings can be compared with each other.
size_t Entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// True once this process is back to at most `threads` threads and `fds` open
// descriptors (within 5 s).
bool BackTo(size_t threads, size_t fds) {
  for (int i = 0; i < 500; ++i) {
    if (Entries("/proc/self/task") <= threads && Entries("/proc/self/fd") <= fds) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A child that leaves the script's process group keeps its output open and
// outlives the time limit's kill: the run ends soon after the script does (or
// at its limit) and keeps no thread or descriptor for that child.
TEST_F(PluginRunTest, ChildThatLeftTheGroupDoesNotHoldTheRun) {
  struct Case {
    std::string name;
    std::string tail;  // the script after starting the escaping child
    int64_t timeout;
    double marker;  // 1: ran to the end, 0: killed at the limit
  };
  // The first script ends at once under a 20 s limit, so a short run shows that neither the limit
  // nor the child was waited for. The second sleeps past its 1 s limit and is killed.
  const std::vector<Case> cases = {
      {"escape.sh", "echo '[{\"Value\": 1}]'\n", 20, 1},
      {"escape_slow.sh", "sleep 30\n", 1, 0},
  };
  LogCapture cap;  // the logger's thread and file exist before the counts are taken
  const size_t threads = Entries("/proc/self/task");
  const size_t fds = Entries("/proc/self/fd");
  for (const Case& c : cases) {
    SetUp();
    const std::string pid_file = dir / (c.name + ".pid");
    // setsid gives the child a session and process group of its own, out of reach of a kill sent
    // to the script's group. A background child of a script is not a group leader, so setsid turns
    // into sleep without forking and $! is the pid of the sleep.
    model::PluginItem item = Local(c.name, "#!/bin/sh\nsetsid sleep 600 &\necho $! > " + pid_file + "\n" + c.tail);
    item.ScriptTimeout = c.timeout;
    const auto t0 = std::chrono::steady_clock::now();
    PluginRun(item);
    const auto took = std::chrono::steady_clock::now() - t0;
    // Must be read before the child is killed below: its death would close the output it holds
    // open and so hide a thread or descriptor still waiting on it.
    const bool released = BackTo(threads, fds);
    // Still alive, as it had left the group; it is a child of ours only when
    // this process is a subreaper.
    const pid_t escaped = std::stoi(testsupport::ReadFile(pid_file));
    // A result of 0 shows that the child was still there, so the run did end without it.
    EXPECT_EQ(::kill(escaped, SIGKILL), 0) << c.name;
    ::waitpid(escaped, nullptr, 0);

    EXPECT_LT(took, std::chrono::seconds(8)) << c.name;
    EXPECT_TRUE(released) << c.name;
    EXPECT_EQ(Failed(c.name), c.marker == 0 ? 1 : 0) << c.name;
    const Sent rec = Recorded();
    EXPECT_EQ(rec.update.size(), 1u) << c.name;
    // The size check above does not end the test, so an empty list must be kept from the access
    // below.
    if (!rec.update.empty()) {
      // The marker is last in both cases: after the script's value in the first, alone in the
      // second.
      EXPECT_EQ(rec.update[0].back()->Value, c.marker) << c.name;
    }
  }
}

// Entries of the plugin directory that are not plain files are refused as
// they stand: a link is not followed (its target keeps its mode and is not
// run), nothing is fetched in their place, and each is named in one WARN
// however often its plugin runs.
TEST_F(PluginRunTest, LinksAndOtherEntriesAreRefused) {
  TempDir outside;
  const std::string ran = outside / "ran";
  const std::string body = "#!/bin/sh\ntouch " + ran + "\necho '[]'\n";
  const std::string target = outside / "private.sh";
  testsupport::WriteFile(target, body);
  // Not executable on purpose: a mode change made through the link would show up in the stat
  // below.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link.sh").c_str()), 0);
  // The target is never created, so this link leads nowhere.
  ASSERT_EQ(::symlink((outside / "gone.sh").c_str(), (dir / "dangling.sh").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "dir.sh").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.sh").c_str(), 0644), 0);
  const std::vector<std::string> names = {"link.sh", "dangling.sh", "dir.sh", "fifo.sh"};
  // The server offers a body that matches the checksum, so a fetch would succeed; zero requests
  // then means that none was tried.
  for (const std::string& name : names) server.Put(name, body);

  LogCapture cap;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& name : names) PluginRun(Item(name, Md5Of(body)));
  }
  // The text is searched for repeated lines below, so lines still buffered have to be written
  // first.
  corvane::log::Glogger()->Flush();
  ASSERT_TRUE(cap.Contains("refuse script " + dir.path() + "/fifo.sh: not a regular file"));
  const std::string text = cap.Text();
  for (const std::string& name : names) {
    // Each of the three rounds counts as a failure, although the log names the entry just once.
    EXPECT_EQ(Failed(name), 3) << name;
    const std::string line = "refuse script " + dir.path() + "/" + name + ":";
    const size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << name;
    // The search goes on just after the first hit, so a second line for the same entry would be
    // found.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << name;
  }
  EXPECT_TRUE(cap.Contains("refuse script " + dir.path() + "/link.sh: a symbolic link"));
  EXPECT_EQ(text.find("[plugins][PluginRun] check script"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // lstat looks at the link itself where stat would follow it, so this shows that the link was not
  // replaced by a file.
  ASSERT_EQ(::lstat((dir / "link.sh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(std::filesystem::exists(ran));
  EXPECT_EQ(server.requests(), 0);
  EXPECT_EQ(Sends(), 0u);
}

TEST_F(PluginRunTest, ZeroTimeoutMeansThirtySeconds) {
  model::PluginItem item = Local("t0.sh", "#!/bin/sh\necho '[]'\n");
  // Item sets 5, so the zero has to be put in here.
  item.ScriptTimeout = 0;
  LogCapture cap;
  PluginRun(item);
  EXPECT_TRUE(cap.Contains("start exec plugin:" + dir.path() + "/t0.sh,jobid:"));
  EXPECT_TRUE(cap.Contains(",timeout:30"));
}

// Names that would leave the plugin directory, and lists that do not pair up:
// refused before anything is fetched or run.
TEST_F(PluginRunTest, RefusedNamesAndUnpairedChecksums) {
  // The value does not matter, as the refusal comes before a checksum is compared.
  const std::string sum = Md5Of("x");
  struct Case {
    std::string names;
    std::string sums;
    std::string log;
  };
  // Each part of a comma-separated list is checked, and one bad part refuses the whole list:
  // "ok.sh," fails on its empty second name. The name with a zero byte is built with its length of
  // 6, or the string would end after the a. The last case has good names, but two of them for one
  // checksum.
  const std::vector<Case> cases = {
      {"", sum, "refuse script name"},
      {"/bin/true", sum, "refuse script name"},
      {"../up.sh", sum, "refuse script name"},
      {"..", sum, "refuse script name"},
      {"sub/x.sh", sum, "refuse script name"},
      {std::string("a\0b.sh", 6), sum, "refuse script name"},
      {"ok.sh,../evil.sh", sum + "," + sum, "refuse script name"},
      {"ok.sh,", sum + "," + sum, "refuse script name"},
      {"a.sh,b.sh", sum, "number of scripts is not equal number of md5sum"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, as most expect the same text and an earlier line would
    // otherwise satisfy a later check.
    LogCapture cap;
    PluginRun(Item(c.names, c.sums));
    EXPECT_EQ(Failed(c.names), 1) << c.names;
    EXPECT_TRUE(cap.Contains(c.log)) << c.names;
  }
  EXPECT_EQ(server.requests(), 0);
  EXPECT_EQ(Sends(), 0u);
}

TEST_F(PluginRunTest, MissingScriptIsDownloadedThenRun) {
  const std::string body = "#!/bin/sh\necho '[{\"Value\": 3}]'\n";
  server.Put("dl.sh", body);
  PluginRun(Item("dl.sh", Md5Of(body)));
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(testsupport::ReadFile(dir / "dl.sh"), body);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "dl.sh").c_str(), &st), 0);
  // The downloaded file is made executable, which the server's reply alone would not do.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(Failed("dl.sh"), 0);
  EXPECT_EQ(Sends(), 1u);
  PluginRun(Item("dl.sh", Md5Of(body)));
  EXPECT_EQ(server.requests(), 1);  // in place now: not fetched again
}

// Downloads that must not lead to a run; a good script already in place stays.
TEST_F(PluginRunTest, BadDownloadsNeverRunAndNeverReplace) {
  const std::string ran = dir / "ran";
  const std::string wanted = "#!/bin/sh\necho new\n";
  // Leaves a trace if it is ever run. The old script does the same, but its extra last line lets
  // the content check tell which of the two is on disk.
  const std::string served_bad = "#!/bin/sh\ntouch " + ran + "\necho '[]'\n";
  const std::string old_good = "#!/bin/sh\ntouch " + ran + "\necho '[]'\n# old\n";
  struct Case {
    std::string label;
    ScriptServer::Mode mode;
    bool serve;        // the server has the name
    bool old_present;  // an older script is in place
    std::string log;
  };
  // The order matters: nothing takes a name off the server between cases, so the 404 case has to
  // run before the first Put. The wanted checksum fits neither the served body nor the old script,
  // so each case does try a download.
  const std::vector<Case> cases = {
      {"404", ScriptServer::Mode::kServe, false, false,
       "download script bad.sh from " + server.prefix() + "bad.sh failed"},
      {"checksum", ScriptServer::Mode::kServe, true, false, "does not match checksum"},
      {"checksum-old-kept", ScriptServer::Mode::kServe, true, true, "does not match checksum"},
      {"endless", ScriptServer::Mode::kEndless, true, true, "body larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(ran);
    std::filesystem::remove(dir / "bad.sh");
    server.set_mode(c.mode);
    if (c.serve) server.Put("bad.sh", served_bad);
    if (c.old_present) testsupport::WriteFile(dir / "bad.sh", old_good);
    LogCapture cap;
    // All cases share one script name, so the count is compared with its value before the run.
    const int64_t before = Failed("bad.sh");
    PluginRun(Item("bad.sh", Md5Of(wanted)));
    EXPECT_EQ(Failed("bad.sh"), before + 1) << c.label;
    EXPECT_FALSE(std::filesystem::exists(ran)) << c.label;
    // Reading a missing file gives an empty string, which stands for no script in place.
    EXPECT_EQ(testsupport::ReadFile(dir / "bad.sh"), c.old_present ? old_good : "") << c.label;
    EXPECT_TRUE(cap.Contains(c.log)) << c.label;
    // No temporary file left behind.
    size_t files = 0;
    // The trace file is left out of the count, so what remains is the old script or nothing.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.path().filename() != "ran";
    EXPECT_EQ(files, c.old_present ? 1u : 0u) << c.label;
  }
  EXPECT_EQ(Sends(), 0u);
  // A latency is recorded under the name even though no script was run.
  EXPECT_EQ(GetCurrentLatencyMap().count("bad.sh"), 1u);
}

TEST_F(PluginRunTest, SilentServerTimesOut) {
  server.set_mode(ScriptServer::Mode::kSilent);
  LogCapture cap;
  const auto t0 = std::chrono::steady_clock::now();
  PluginRun(Item("silent.sh", Md5Of("x")));
  const auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the run did wait for a reply, the upper one that it gave up by
  // itself.
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_EQ(Failed("silent.sh"), 1);
  EXPECT_TRUE(cap.Contains("[plugins][downloadScript] http server:" + server.prefix() + "silent.sh ,error:"));
}

// Uses digests written out by hand, because the other tests take their checksums from FileMd5
// itself and would not notice if it computed them wrongly.
TEST(FileMd5Test, KnownDigests) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string(200000, 'a'), "561b1994f6baacd6e5eaf4baaa12849f"},
  };
  for (const auto& [content, md5] : cases) EXPECT_EQ(Md5Of(content), md5) << content.size();
}

}  // namespace
}  // namespace agent::plugins
