// The real agent binary, as a user would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "tests/support/count_of.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFile;

// Runs the agent binary as a child process and judges it from outside, by exit status, output, log
// files and the cgroup it joins. Runs that should end by themselves go through RunProcess, which
// hands back the status and both output streams. Runs that should keep going are started in the
// background, polled through the files they write, and stopped with SIGTERM, where exit status 0
// counts as an orderly stop. That signal is sent after CatchesSigterm has been polled, since an
// earlier one would kill the agent instead of stopping it. Tests that need a valid configuration
// build it with Config inside a temporary directory of their own.
const std::string kAgent = SW_AGENT_BIN;

// True once the process catches SIGTERM (the agent subscribes once its metric
// queue exists; before that the signal would simply end it).
bool CatchesSigterm(pid_t pid) {
  // The SigCgt line of the status file is a hexadecimal mask of the signals that have a handler,
  // where signal n is bit n-1.
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  auto pos = status.find("SigCgt:\t");
  if (pos == std::string::npos) return false;
  // The label with its tab is 8 characters long, and the mask after it is 16 hex digits.
  const unsigned long long mask = std::stoull(status.substr(pos + 8, 16), nullptr, 16);
  // SIGTERM is 15, so its bit is 14: a mask of 0000000000004000 shifted right by 14 leaves 1.
  return (mask >> (SIGTERM - 1)) & 1ULL;
}

// Both arguments are pasted into the JSON unescaped, so dir must hold no quote or backslash, and
// extra_root must be whole top-level members ending in a comma. The plugin, log and resend paths
// all lie under dir, so two configurations built from the same dir compete for the same
// directories.
std::string Config(const std::string& dir, const std::string& extra_root = "") {
  return R"({
  "ip": "127.0.0.2", "zk": ")" + std::string(SW_ZK_ADDR) + R"(",)" + extra_root + R"(
  "plugin": {"dir": ")" + dir + R"(/plugin", "wget": ""},
  "heartbeat": {"ns": "/skywatch3/heartbeat", "timeout": 5, "alive_interval": 60},
  "transfer": {"ns": "/skywatch3/transfer", "enabled": true, "interval": 60, "timeout": 5},
  "interval": {"cpu": 60, "net": 60, "mem": 60, "load": 60, "diskio": 60, "agent": 60},
  "log": {"logdir": ")" + dir + R"(/log", "logprefix": "corvane_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "DEBUG", "logretention": 86400},
  "limit": {},
  "collector": {},
  "http": {"enabled": false, "listen_port": 1},
  "package": {"size": 100, "frequency": 10, "queuelen": 1000},
  "resend": {"enabled": false, "datadir": ")" + dir + R"(/resend", "datadirgray": ""}
})";
}

TEST(AgentProcess, VersionNeedsNoConfiguration) {
  // The configuration path does not exist, so exit status 0 shows that the version is printed
  // without loading it.
  auto r = RunProcess({kAgent, "-v", "-c", "/nonexistent/cfg.json"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "2.3.2\n");
  auto r2 = RunProcess({kAgent, "--v"});
  EXPECT_EQ(r2.exit_status, 0);
  EXPECT_EQ(r2.out, "2.3.2\n");
}

TEST(AgentProcess, CommandLineErrorsExitTwo) {
  auto bad = RunProcess({kAgent, "-x"});
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_NE(bad.err.find("flag provided but not defined: -x\nUsage of "), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("configuration file, json format (default \""), std::string::npos);
  auto help = RunProcess({kAgent, "-h"});
  EXPECT_EQ(help.exit_status, 2);
  // rfind with position 0 is a starts-with test: asking for help prints the usage text with no
  // error line before it, yet still exits with 2.
  EXPECT_EQ(help.err.rfind("Usage of ", 0), 0u);
}

TEST(AgentProcess, ConfigurationFailuresExitOne) {
  TempDir dir;
  WriteFile(dir / "notjson.json", "{\"ip\": ");
  WriteFile(dir / "wrongtype.json", R"({"package": {"size": "100"}})");
  // The 9 characters replaced are the word and its two quotes. The rest stays valid, so the
  // missing section is the one thing that can fail.
  std::string no_package = Config(dir.path());
  no_package.replace(no_package.find("\"package\""), 9, "\"pkg\"");
  WriteFile(dir / "nopackage.json", no_package);
  // stderr prefix: date, time, source position.
  const std::string prefix = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [a-z_]+\.cpp:\d+: )";
  // The path goes to -c, and the line is a regular expression to be found somewhere in standard
  // error.
  struct Case {
    std::string path;
    std::string line;
  };
  // The empty path stands for a -c without a value and must get the hint to use -c, not the
  // message about a file that does not exist.
  const std::vector<Case> cases = {
      {"", prefix + R"(\[ERROR\]\[config\]\[LoadConfig\] use -c to specify configuration file)"},
      {dir / "missing.json", prefix + R"(\[ERROR\]\[config\]\[LoadConfig\] config file: .*missing\.json is not existent\. maybe you need `mv cfg\.example\.json cfg\.json`)"},
      {dir / "notjson.json", prefix + R"(\[ERROR\]\[config\]\[LoadConfig\] parse config file: .*notjson\.json fail: .+)"},
      {dir / "wrongtype.json", prefix + R"(\[ERROR\]\[config\]\[LoadConfig\] parse config file: .*wrongtype\.json fail: .*package\.size.*)"},
      {dir / "nopackage.json", prefix + R"(\[ERROR\]\[config\]\[LoadConfig\] parse config file: .*nopackage\.json fail: .*package.*)"},
  };
  for (const auto& c : cases) {
    auto r = RunProcess({kAgent, "-c", c.path});
    EXPECT_EQ(r.exit_status, 1) << c.path;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.line))) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(AgentProcess, OneShotPush) {
  TempDir dir;
  WriteFile(dir / "cfg.json", Config(dir.path()));
  // With -u but no -d there is no data to push, and the complaint goes to standard output, not to
  // standard error.
  auto short_data = RunProcess({kAgent, "-c", dir / "cfg.json", "-u"});
  EXPECT_EQ(short_data.exit_status, 1);
  EXPECT_EQ(short_data.out, "invalid input \n");
  EXPECT_EQ(short_data.err, "");  // the silent load prints no success line
  // Port 1 on loopback has no listener.
  auto refused = RunProcess({kAgent, "-c", dir / "cfg.json", "-u", "-d", std::string(40, 'x')});
  // Forty characters are enough to get past the "invalid input" answer, so this failure comes from
  // the push itself. Only the prefix is compared, which leaves the rest of the error text free.
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out.rfind("error: ", 0), 0u) << refused.out;
}

TEST(AgentProcess, StartAndStopOnSignal) {
  TempDir dir;
  WriteFile(dir / "cfg.json", Config(dir.path()));
  // The second pass reuses the directories of the first, so it also shows that an orderly stop
  // gives up the locks that turn a second agent away.
  for (int start = 1; start <= 2; ++start) {
    pid_t pid = testsupport::StartProcess({kAgent, "-c", dir / "cfg.json"}, dir / "out", dir / "err");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return ReadFile(dir / "out").find("[main] start agent success\n") != std::string::npos; },
        std::chrono::seconds(20)))
        << ReadFile(dir / "err");
    // The start record is written right after the success line.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          // One line is expected after the first start and two after the second, so the file must
          // be appended to, not written anew.
          const auto text = ReadFile(dir / "log/fatal.log");
          return std::count(text.begin(), text.end(), '\n') == start;
        },
        std::chrono::seconds(5)))
        << ReadFile(dir / "log/fatal.log") << ReadFile(dir / "out") << ReadFile(dir / "err");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return CatchesSigterm(pid); }, std::chrono::seconds(5)));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(testsupport::WaitProcess(pid, std::chrono::seconds(10)), 0);
    const std::string err = ReadFile(dir / "err");
    EXPECT_NE(err.find("[INFO][config][LoadConfig] read config file: " + (dir / "cfg.json") + " success"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[main] stop begin.Signal: terminated"), std::string::npos) << err;
    EXPECT_NE(err.find("[main] stopping agent ok"), std::string::npos) << err;
  }
  const std::string fatal = ReadFile(dir / "log/fatal.log");
  EXPECT_TRUE(std::regex_search(
      fatal, std::regex(R"(^agent start time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{1,9})? [+-]\d{4} \S+ m=\+\d+\.\d{9}\n)")))
      << fatal;
  std::string log_text;
  // The prefix keeps fatal.log out of the text. Directory order is unspecified, so the checks
  // below search for and count lines but do not rely on their order.
  for (const auto& e : std::filesystem::directory_iterator(dir / "log")) {
    if (e.path().filename().string().rfind("corvane_", 0) == 0) log_text += ReadFile(e.path());
  }
  EXPECT_NE(log_text.find("[INFO][main] ticker: "), std::string::npos);
  EXPECT_NE(log_text.find("[INFO][main] start agent success"), std::string::npos);
  // The third stop line, one per start.
  const size_t stops = testsupport::CountOf(log_text, "[INFO][main] stop agent.Signal: terminated");
  EXPECT_EQ(stops, 2u);
}

TEST(AgentProcess, ASecondAgentOnTheSameDirectoriesRefusesToStart) {
  TempDir dir;
  WriteFile(dir / "cfg.json", Config(dir.path()));
  pid_t first = testsupport::StartProcess({kAgent, "-c", dir / "cfg.json"}, dir / "out", dir / "err");
  ASSERT_GT(first, 0);
  // Besides making the later SIGTERM orderly, this wait is the sign that the first agent is far
  // enough along to hold its locks.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return CatchesSigterm(first); }, std::chrono::seconds(20)))
      << ReadFile(dir / "err");
  auto second = RunProcess({kAgent, "-c", dir / "cfg.json"});
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.err.find("[ERROR][main][main] " + (dir / "resend") + " is in use by another agent (pid " +
                            std::to_string(first) + ")"),
            std::string::npos)
      << second.err;
  // The log directory alone is locked too.
  std::string other = Config(dir.path());
  // Only the resend directory moves, to resend2, so the refusal has to come from the log directory
  // that is still shared.
  other.replace(other.find(dir.path() + "/resend"), (dir.path() + "/resend").size(), dir.path() + "/resend2");
  WriteFile(dir / "other.json", other);
  auto third = RunProcess({kAgent, "-c", dir / "other.json"});
  EXPECT_EQ(third.exit_status, 1);
  EXPECT_NE(third.err.find((dir / "log") + " is in use by another agent (pid " + std::to_string(first) + ")"),
            std::string::npos)
      << third.err;
  // The first agent has to live until both refusals are checked, because their messages name its
  // pid. Its exit status 0 shows that the refused starts did not disturb it.
  kill(first, SIGTERM);
  EXPECT_EQ(testsupport::WaitProcess(first, std::chrono::seconds(10)), 0);
}

// `agent ... | true`: the reader of standard output is gone before the agent
// writes its start line; the write fails and the agent runs on.
TEST(AgentProcess, KeepsRunningWhenItsOutputPipeIsClosed) {
  TempDir dir;
  WriteFile(dir / "cfg.json", Config(dir.path()));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Both strings are built before the fork, so the child only makes system calls between fork and
  // exec.
  const std::string cfg = dir / "cfg.json";
  const std::string err_path = dir / "err";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    // A read end left open here would be inherited by the agent, which would then be a reader of
    // its own pipe, and its writes would not fail.
    close(fds[0]);
    close(fds[1]);
    execl(kAgent.c_str(), kAgent.c_str(), "-c", cfg.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit leaves at once, so the child does not run on as a second
    // copy of the test program.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // With the child's copy closed too, the pipe has no reader. Writing to it raises SIGPIPE, which
  // ends a process by default, or fails with EPIPE when that signal is ignored.
  close(fds[0]);
  close(fds[1]);
  auto log_text = [&] {
    std::string all;
    std::error_code ec;
    // The log directory may not exist yet while this is polled. The error code overload then gives
    // an empty range instead of throwing.
    for (const auto& e : std::filesystem::directory_iterator(dir / "log", ec)) {
      if (e.path().filename().string().rfind("corvane_", 0) == 0) all += ReadFile(e.path());
    }
    return all;
  };
  // The success line goes to the closed pipe first, then to the log.
  const bool started = testsupport::WaitUntil(
      [&] { return log_text().find("[INFO][main] start agent success") != std::string::npos; },
      std::chrono::seconds(20));
  int status = 0;
  // WNOHANG returns 0 while the agent still runs. Looking here first reports a death by signal as
  // such, not merely as a missing log line.
  const pid_t ended = waitpid(pid, &status, WNOHANG);
  if (ended == pid) {
    ADD_FAILURE() << "the agent ended with " << (WIFSIGNALED(status) ? "signal " : "status ")
                  << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    // The child has been reaped, so its pid may be reused and must not be signalled below.
    return;
  }
  EXPECT_TRUE(started) << ReadFile(err_path);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return CatchesSigterm(pid); }, std::chrono::seconds(5)));
  kill(pid, SIGTERM);
  EXPECT_EQ(testsupport::WaitProcess(pid, std::chrono::seconds(10)), 0);
}

// Needs the version-1 cpu controller and root; the directory is the
// installer's job, so the test makes it and removes it after the agent ended.
TEST(AgentProcess, JoinsItsCpuCgroup) {
  const std::string root = "/sys/fs/cgroup/cpu";
  const std::string dir = root + "/skywatch3_agent";
  if (!std::filesystem::exists(root + "/cpu.shares")) GTEST_SKIP() << "no version-1 cpu controller here";
  if (std::filesystem::exists(dir)) GTEST_SKIP() << dir << " exists already; left untouched";
  std::error_code ec;
  // Without the rights to create the group this returns false and the test is skipped.
  if (!std::filesystem::create_directory(dir, ec)) GTEST_SKIP() << "cannot create " << dir << ": " << ec.message();

  TempDir tmp;
  WriteFile(tmp / "cfg.json", Config(tmp.path()));
  pid_t pid = testsupport::StartProcess({kAgent, "-c", tmp / "cfg.json"}, tmp / "out", tmp / "err");
  // The result is kept and asserted only after the clean-up, because a failed ASSERT returns at
  // once and would leave the agent and the cgroup behind.
  const bool started = testsupport::WaitUntil(
      [&] { return ReadFile(tmp / "out").find("[main] start agent success") != std::string::npos; },
      std::chrono::seconds(20));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return CatchesSigterm(pid); }, std::chrono::seconds(5)));
  // Both files are read while the agent runs: a process leaves the tasks list when it ends, and
  // the directory is removed afterwards.
  const std::string shares = ReadFile(dir + "/cpu.shares");
  const std::string tasks = ReadFile(dir + "/tasks");
  kill(pid, SIGTERM);
  EXPECT_EQ(testsupport::WaitProcess(pid, std::chrono::seconds(10)), 0);
  // The kernel refuses to remove a cgroup that still has tasks; the agent is gone now.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return rmdir(dir.c_str()) == 0; }, std::chrono::seconds(15)));

  ASSERT_TRUE(started) << ReadFile(tmp / "err");
  EXPECT_EQ(shares, "110\n");
  // The newlines on both sides make the pid match a whole line: 123 is not found in 4123 or 1234.
  EXPECT_NE(("\n" + tasks).find("\n" + std::to_string(pid) + "\n"), std::string::npos) << tasks;
  // The metric consumer announces itself after a random pause of up to 9 s,
  // anywhere among these lines.
  std::string out = ReadFile(tmp / "out");
  const std::string consumer = "[cache][PackageDataTimer] start consumer data.\n";
  // The announcement is cut out if it has come by now, so the exact comparison below holds with or
  // without it.
  if (auto at = out.find(consumer); at != std::string::npos) out.erase(at, consumer.size());
  EXPECT_EQ(out, dir + "/cpu.shares\nadd " + std::to_string(pid) + "\n[main] start agent success\n");
}

}  // namespace
