#include "agent/toolkits/sys/child_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace agent::toolkits::sys {
namespace {

// The step that failed in the child, sent to the parent with its errno.
enum class Step : int { kGroup, kSignals, kStdin, kStdout, kStderr, kDescriptors, kSetgroups, kSetgid, kSetuid, kExec };

const char* StepText(Step s) {
  switch (s) {
    case Step::kGroup:
      return "setpgid";
    case Step::kSignals:
      return "signal setup";
    case Step::kStdin:
      return "standard input";
    case Step::kStdout:
      return "standard output";
    case Step::kStderr:
      return "standard error";
    case Step::kDescriptors:
      return "closing descriptors";
    case Step::kSetgroups:
      return "setgroups";
    case Step::kSetgid:
      return "setgid";
    case Step::kSetuid:
      return "setuid";
    case Step::kExec:
      return "exec";
  }
  return "setup";
}

struct Report {
  Step step;
  int err;
};

[[noreturn]] void Fail(int report_fd, Step step) {
  const Report r{step, errno};
  ssize_t ignored = ::write(report_fd, &r, sizeof r);
  (void)ignored;
  ::_exit(127);
}

// Handlers of the agent must not run in the child, and signals it ignores
// (SIGPIPE) must not stay ignored in the script.
bool ResetSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;  // a signal number the kernel does not know
    if (old.sa_handler == SIG_DFL) continue;
    if (::sigaction(sig, &dfl, nullptr) != 0) return false;
  }
  return true;
}

bool PlaceStream(int target, const StreamSource& src) {
  switch (src.kind) {
    case StreamSource::kInherit:
      return true;
    case StreamSource::kFd:
      // dup2 onto itself keeps close-on-exec, which would close the stream.
      if (src.fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
      return ::dup2(src.fd, target) == target;
    case StreamSource::kNull: {
      const int fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (fd < 0) return false;
      if (fd == target) return true;
      const bool ok = ::dup2(fd, target) == target;
      ::close(fd);
      return ok;
    }
  }
  return false;
}

bool CloseRange(unsigned first, unsigned last) {
  if (first > last) return true;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return true;
  if (errno != ENOSYS) return false;
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  const rlim_t end = lim.rlim_cur < last ? lim.rlim_cur : static_cast<rlim_t>(last) + 1;
  for (rlim_t fd = first; fd < end; ++fd) ::close(static_cast<int>(fd));
  return true;
}

// Every descriptor above the standard streams but the report pipe, which
// close-on-exec ends at the exec.
bool CloseOthers(int report_fd) {
  const auto r = static_cast<unsigned>(report_fd);
  return CloseRange(3, r - 1) && CloseRange(r + 1, ~0U);
}

// Groups, then gid, then uid: each later step needs the privilege the one
// after it gives up. Raw calls: the C library's wrappers would try to reach
// threads of the parent that do not exist in this child.
void DropPrivileges(const common::UserIdentity& u, int report_fd) {
  if (::syscall(SYS_setgroups, u.groups.size(), u.groups.data()) != 0) Fail(report_fd, Step::kSetgroups);
  if (::syscall(SYS_setresgid, u.gid, u.gid, u.gid) != 0) Fail(report_fd, Step::kSetgid);
  if (::syscall(SYS_setresuid, u.uid, u.uid, u.uid) != 0) Fail(report_fd, Step::kSetuid);
}

// In the child: only async-signal-safe calls, nothing allocated.
[[noreturn]] void SetUpAndExec(const ChildPlan& plan, int report_fd) {
  if (::setpgid(0, 0) != 0) Fail(report_fd, Step::kGroup);
  if (!ResetSignals()) Fail(report_fd, Step::kSignals);
  const Step stream_steps[3] = {Step::kStdin, Step::kStdout, Step::kStderr};
  for (int target = 0; target < 3; ++target) {
    if (!PlaceStream(target, plan.streams[target])) Fail(report_fd, stream_steps[target]);
  }
  if (!CloseOthers(report_fd)) Fail(report_fd, Step::kDescriptors);
  if (plan.user) DropPrivileges(*plan.user, report_fd);
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) Fail(report_fd, Step::kSignals);
  ::execve(plan.path, plan.argv, plan.envp);
  Fail(report_fd, Step::kExec);
}

// What the child reported before it ended; nothing when the exec succeeded.
bool ReadReport(int fd, Report& r) {
  size_t got = 0;
  auto* p = reinterpret_cast<char*>(&r);
  while (got < sizeof r) {
    const ssize_t n = ::read(fd, p + got, sizeof r - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return got == sizeof r;
}

std::string Reason(const Report& r) {
  const std::string err = std::strerror(r.err);
  if (r.step == Step::kExec) return err;
  return std::string(StepText(r.step)) + ": " + err;
}

}  // namespace

common::Result<pid_t> SpawnChild(const ChildPlan& plan) {
  const std::string prefix = std::string("fork/exec ") + plan.path + ": ";
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return common::Status::Error(prefix + "pipe: " + std::strerror(errno));

  // No signal is handled in the child before its handlers are reset.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // _Fork: no fork handlers of the libraries run, as the child only execs.
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    ::close(report[0]);
    SetUpAndExec(plan, report[1]);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return common::Status::Error(prefix + std::strerror(fork_errno));
  }
  Report r{};
  const bool failed = ReadReport(report[0], r);
  ::close(report[0]);
  if (!failed) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return common::Status::Error(prefix + Reason(r));
}

const std::vector<std::string>& CleanEnvironment() {
  // C.UTF-8: the same on every host, whatever locale the agent was started with.
  static const std::vector<std::string> env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                               "LANG=C.UTF-8"};
  return env;
}

}  // namespace agent::toolkits::sys
