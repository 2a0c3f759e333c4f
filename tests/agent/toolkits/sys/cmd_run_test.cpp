#include "agent/toolkits/sys/cmd_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/base/user_identity.h"

namespace agent::toolkits::sys {
namespace {

using namespace std::chrono_literals;

Child Shell(const std::string& line, ChildStream err = ChildStream::kNull) {
  ChildSpec spec;
  spec.program = "sh";
  spec.args = {"-c", line};
  spec.search_path = true;
  spec.err = err;
  return StartChild(spec);
}

// True once `pid` is no longer a child of ours (it was reaped).
bool Reaped(pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// True once no process of group `pgid` is left. Killed members that were
// orphaned come to this process (a subreaper) and are reaped here.
bool GroupGone(pid_t pgid) {
  for (int i = 0; i < 3000; ++i) {
    while (::waitpid(-pgid, nullptr, WNOHANG) > 0) {
    }
    if (::kill(-pgid, 0) < 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

class CmdRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

TEST_F(CmdRunTest, ResultOfAChildThatEndsInTime) {
  struct Case {
    const char* line;
    const char* error;  // empty: success
  };
  const Case cases[] = {
      {"true", ""},
      {"exit 3", "exit status 3"},
      {"kill -9 $$", "signal: killed"},
      {"no_such_program_for_this_test", "exit status 127"},
  };
  for (const Case& c : cases) {
    Child child = Shell(c.line);
    ASSERT_TRUE(child.started()) << child.start_error();
    RunResult r = CmdRunWithTimeout(child, 5s, 1);
    EXPECT_FALSE(r.timed_out) << c.line;
    EXPECT_EQ(r.error.error(), c.error) << c.line;
    EXPECT_EQ(r.error.ok(), std::string(c.error).empty()) << c.line;
    EXPECT_TRUE(Reaped(child.pid())) << c.line;
  }
}

TEST_F(CmdRunTest, StartFailureComesBackAsAFailedWait) {
  ChildSpec spec;
  spec.program = "/nonexistent/dir/prog";
  Child missing = StartChild(spec);
  EXPECT_FALSE(missing.started());
  RunResult r = CmdRunWithTimeout(missing, 1s, 2);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.error.error(), "fork/exec /nonexistent/dir/prog: No such file or directory");

  spec.program = "no_such_program_for_this_test";
  spec.search_path = true;
  Child unknown = StartChild(spec);
  r = CmdRunWithTimeout(unknown, 1s, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.error.error().find("executable file not found"), std::string::npos) << r.error.error();
}

TEST_F(CmdRunTest, CapturesBothStreamsInFull) {
  Child child = Shell("head -c 1048576 /dev/zero; echo tail; echo oops >&2", ChildStream::kCapture);
  RunResult r = CmdRunWithTimeout(child, 5s, 4);
  ASSERT_TRUE(r.error.ok()) << r.error.error();
  EXPECT_EQ(child.stdout_buf.size(), 1048576u + 5);
  EXPECT_EQ(child.stdout_buf.substr(1048576), "tail\n");
  EXPECT_EQ(child.stderr_buf, "oops\n");

  // Standard input is the null device: a reader sees its end at once.
  Child reader = Shell("wc -c");
  ASSERT_TRUE(CmdRunWithTimeout(reader, 5s, 5).error.ok());
  EXPECT_EQ(reader.stdout_buf, "0\n");
}

TEST_F(CmdRunTest, TimeoutKillsTheWholeGroup) {
  Child child = Shell("sleep 10; echo never");  // the shell waits on a child of its own
  const pid_t pgid = child.pid();
  const auto t0 = std::chrono::steady_clock::now();
  RunResult r = CmdRunWithTimeout(child, 200ms, 6);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_TRUE(r.error.ok()) << r.error.error();
  EXPECT_TRUE(GroupGone(pgid));
  EXPECT_EQ(child.stdout_buf, "");
}

TEST_F(CmdRunTest, BackgroundChildHoldingTheOutputRunsIntoTheTimeout) {
  Child child = Shell("sleep 10 & echo hi");
  const pid_t pid = child.pid();
  RunResult r = CmdRunWithTimeout(child, 300ms, 7);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(child.stdout_buf, "hi\n");  // what had arrived stays with the caller
  EXPECT_TRUE(Reaped(pid));
  EXPECT_TRUE(GroupGone(pid));
}

// Once the shell has ended, an output still held by a member of its group
// keeps the run under the time limit, while one held only by a process that
// left the group is given up after a short grace.
TEST_F(CmdRunTest, OutputHeldAfterTheShellEnded) {
  struct Case {
    const char* line;
    bool timed_out;
  };
  const Case cases[] = {
      {"sleep 30 & echo $!", true},
      {"setsid sleep 30 & echo $!", false},
  };
  for (const Case& c : cases) {
    Child child = Shell(c.line);
    const pid_t pgid = child.pid();
    const auto t0 = std::chrono::steady_clock::now();
    RunResult r = CmdRunWithTimeout(child, 6s, 9);
    const auto took = std::chrono::steady_clock::now() - t0;
    const pid_t sleeper = std::atoi(child.stdout_buf.c_str());
    ASSERT_GT(sleeper, 0) << c.line;
    if (!c.timed_out) {
      EXPECT_EQ(::kill(sleeper, SIGKILL), 0) << c.line;  // out of the group's reach: alive
      ::waitpid(sleeper, nullptr, 0);
    }
    EXPECT_EQ(r.timed_out, c.timed_out) << c.line;
    if (c.timed_out) {
      EXPECT_GE(took, 5s) << c.line;
      EXPECT_TRUE(GroupGone(pgid)) << c.line;
    } else {
      EXPECT_TRUE(r.error.ok()) << r.error.error();
      EXPECT_LT(took, 4s) << c.line;
    }
  }
}

// Only the three standard streams reach a child: not a socket or file the
// caller holds without close-on-exec, at a low or a high number.
TEST_F(CmdRunTest, ChildGetsOnlyItsStandardStreams) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int high = ::fcntl(pair[0], F_DUPFD, 200);
  ASSERT_GE(high, 200);
  Child child = Shell("ls /proc/self/fd");
  RunResult r = CmdRunWithTimeout(child, 5s, 10);
  for (int fd : {pair[0], pair[1], high}) ::close(fd);
  ASSERT_TRUE(r.error.ok()) << r.error.error();
  EXPECT_EQ(child.stdout_buf, "0\n1\n2\n3\n");  // 3: the listing's own directory
}

TEST_F(CmdRunTest, KillOfAVanishedGroupIsReportedWithTheFlag) {
  // The shell ends at once but a member of its group keeps the output open;
  // that member leaves the group, so the kill finds no group any more.
  Child child = Shell("setsid sleep 1 & exit 0");
  RunResult r = CmdRunWithTimeout(child, 200ms, 8);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.error.error(), "No such process");
}

TEST_F(CmdRunTest, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    Child child = Shell("sleep 10");
    pid = child.pid();
  }
  EXPECT_TRUE(Reaped(pid));
  EXPECT_TRUE(GroupGone(pid));
}

// A child given a user runs with that user's ids and groups, a clean
// environment and still nothing but its three streams. Changing ids needs root.
TEST_F(CmdRunTest, ChildUnderAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a child as another user";
  auto nobody = common::LookupUser("nobody");
  ASSERT_TRUE(nobody) << nobody.error();
  ASSERT_NE(nobody->uid, 0u);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);  // held open without close-on-exec
  struct Case {
    std::vector<std::string> command;  // run without a shell, which would add variables of its own
    std::string out;
  };
  std::string groups;
  for (gid_t g : nobody->groups) groups += (groups.empty() ? "" : " ") + std::to_string(g);
  const Case cases[] = {
      {{"id", "-u"}, std::to_string(nobody->uid) + "\n"},
      {{"id", "-g"}, std::to_string(nobody->gid) + "\n"},
      {{"id", "-G"}, groups + "\n"},
      {{"env"}, "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\nLANG=C.UTF-8\n"},
      {{"ls", "/proc/self/fd"}, "0\n1\n2\n3\n"},  // 3: the listing's own directory
  };
  for (const Case& c : cases) {
    ChildSpec spec;
    spec.program = c.command[0];
    spec.args.assign(c.command.begin() + 1, c.command.end());
    spec.search_path = true;
    spec.user = *nobody;
    Child child = StartChild(spec);
    RunResult r = CmdRunWithTimeout(child, 5s, 11);
    ASSERT_TRUE(r.error.ok()) << c.command[0] << ": " << r.error.error();
    EXPECT_EQ(child.stdout_buf, c.out) << c.command[0];
  }
  for (int fd : pair) ::close(fd);
}

// Without a user the child keeps the agent's environment.
TEST_F(CmdRunTest, ChildWithoutAUserKeepsTheEnvironment) {
  ::setenv("SW_CMD_RUN_TEST_MARK", "kept", 1);
  ChildSpec spec;
  spec.program = "env";
  spec.search_path = true;
  Child child = StartChild(spec);
  RunResult r = CmdRunWithTimeout(child, 5s, 12);
  ::unsetenv("SW_CMD_RUN_TEST_MARK");
  ASSERT_TRUE(r.error.ok()) << r.error.error();
  EXPECT_NE(child.stdout_buf.find("SW_CMD_RUN_TEST_MARK=kept\n"), std::string::npos) << child.stdout_buf;
}

}  // namespace
}  // namespace agent::toolkits::sys
