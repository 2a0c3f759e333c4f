// The child-command guard: a child in a process group of its own, waited for
// with a deadline, its whole group killed with SIGKILL when the deadline passes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/base/result.h"
#include "common/base/user_identity.h"
#include "common/file/unique_fd.h"

namespace agent::toolkits::sys {

enum class ChildStream {
  kNull,     // the null device
  kInherit,  // the agent's own stream
  kCapture,  // a pipe read into the child's buffer (stdout and stderr only)
};

struct ChildSpec {
  std::string program;            // a path, or a name looked up on PATH when search_path is set
  std::vector<std::string> args;  // the arguments after the program name
  bool search_path = false;
  ChildStream in = ChildStream::kNull;
  ChildStream out = ChildStream::kCapture;
  ChildStream err = ChildStream::kNull;
  // Most bytes kept from a captured stream (0: no limit). A child that writes
  // more has its group killed and the run reports which stream overflowed.
  size_t out_limit = 0;
  size_t err_limit = 0;
  // Set: the child runs as this user (its groups, gid and uid) with only the
  // clean environment (CleanEnvironment in child_setup.h). Unset: the agent's
  // own user and environment.
  std::optional<common::UserIdentity> user;
};

struct RunResult {
  common::Status error;  // ok: exit status 0, or the kill after a time-out succeeded
  bool timed_out = false;
  // "stdout" or "stderr" when that stream passed its limit (the group was
  // killed); empty otherwise.
  std::string overflow;
};

// A started child, leader of its own process group (group id = pid). Every
// started child must go through CmdRunWithTimeout; a Child dropped without it
// has its group killed and reaped in the background.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The resolved program path, for log lines.
  const std::string& path() const { return path_; }
  // Why the start failed; empty when started.
  const std::string& start_error() const { return start_error_; }

  // What the child wrote, filled by CmdRunWithTimeout (after a time-out, what
  // had arrived by then).
  std::string stdout_buf;
  std::string stderr_buf;

 private:
  friend Child StartChild(const ChildSpec& spec);
  friend RunResult CmdRunWithTimeout(Child& cmd, std::chrono::nanoseconds timeout, int64_t jobId);
  void Abandon();

  pid_t pid_ = -1;
  bool waited_ = false;
  std::string path_;
  std::string start_error_;
  common::file::UniqueFd stdout_fd_;
  common::file::UniqueFd stderr_fd_;
  size_t out_limit_ = 0;
  size_t err_limit_ = 0;
};

// Starts the child in a new process group, with no descriptor of the agent's
// open beside its three standard streams (the steps in child_setup.h). A failed start is reported by
// CmdRunWithTimeout, as a failed wait.
Child StartChild(const ChildSpec& spec);

// Waits for `cmd` to end and its captured streams to reach their end, at most
// `timeout`. Streams still open once no process of the child's group is left
// (held by a process that left the group) are read for one more second at
// most, then closed; the run counts as ended. In time: the wait's result ("exit status N", "signal: killed", a
// start error) and timed_out false. Otherwise the child's group is killed, the
// run's own result is discarded, and the result is the kill's error with
// timed_out true. The child is reaped in every case.
RunResult CmdRunWithTimeout(Child& cmd, std::chrono::nanoseconds timeout, int64_t jobId);

}  // namespace agent::toolkits::sys
