/*
 * Runs child programs with their output sent to files: RunProcess starts one, waits with a
 * deadline, then reads both files before its temporary directory goes away.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace testsupport {

pid_t StartProcess(const std::vector<std::string>& argv, const std::string& out_path, const std::string& err_path) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Truncated here, before the start returns: a caller that waits for a line
  // in a file an earlier run wrote must not find that run's line.
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    // dup2 leaves close-on-exec off the copies, so they survive execv while the originals close.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the exit handlers and buffered output copied by
    // fork.
    _exit(127);
  }
  for (int fd : {out, err, in}) {
    if (fd >= 0) close(fd);
  }
  return pid;
}

int WaitProcess(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!ended) {
    // Killed, then reaped with a blocking wait, so the timeout leaves no zombie.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by signal maps as in a shell: SIGKILL (9) gives 137.
  return 128 + WTERMSIG(status);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  TempDir dir;
  pid_t pid = StartProcess(argv, dir / "out", dir / "err");
  ProcessResult r;
  r.exit_status = WaitProcess(pid, timeout);
  r.out = ReadFile(dir / "out");
  r.err = ReadFile(dir / "err");
  return r;
}

}  // namespace testsupport
