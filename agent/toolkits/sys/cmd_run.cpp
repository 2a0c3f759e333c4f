#include "agent/toolkits/sys/cmd_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "agent/toolkits/sys/child_setup.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"

extern char** environ;

namespace agent::toolkits::sys {
namespace {

namespace log = corvane::log;

using common::file::UniqueFd;

std::string ErrnoText(int err) { return std::strerror(err); }

std::optional<std::string> LookPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  const std::string_view path_list = env ? env : "";
  size_t pos = 0;
  while (true) {
    const size_t end = path_list.find(':', pos);
    const std::string_view dir = path_list.substr(pos, end == std::string_view::npos ? end : end - pos);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate += '/';
    candidate += name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    pos = end + 1;
  }
}

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    std::string text = name ? name : "signal " + std::to_string(WTERMSIG(status));
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    text = "signal: " + text;
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "wait status " + std::to_string(status);
}

// Shared by the caller and the waiter; the waiter may outlive the call.
struct WaitState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  common::Status result;
  std::string out;
  std::string err;
  std::string overflow;
};

// Reading goes on at most this long once no process of the child's group is
// left: what still holds a stream then has left the group (setsid), so the
// time limit cannot reach it and it may live on indefinitely.
constexpr std::chrono::seconds kStreamGrace{1};
// How often the group is looked at while its members keep a stream open, and
// how often the leader is polled when no pidfd is available.
constexpr std::chrono::milliseconds kGroupLook{100};

bool GroupEmpty(pid_t pgid) {
  // A zombie holds no stream but still counts as a member: those orphaned to
  // this process (a subreaper, or a container's init) are reaped first.
  while (::waitpid(-pgid, nullptr, WNOHANG) > 0) {
  }
  return ::kill(-pgid, 0) < 0 && errno == ESRCH;
}

// Reads the captured streams to their end and reaps the child. With a pidfd
// the child is reaped as soon as it exits, even while a grandchild still holds
// a pipe open, so it never lingers as a zombie. Streams held open only by
// processes outside the group are given up after kStreamGrace.
void WaitChild(pid_t pid, UniqueFd out_fd, UniqueFd err_fd, size_t out_limit, size_t err_limit,
               const std::shared_ptr<WaitState>& state) {
  using Clock = std::chrono::steady_clock;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool reaped = false;
  int status = 0;
  int wait_errno = 0;
  std::optional<Clock::time_point> give_up;
  auto reap = [&](int options) {
    pid_t r;
    do {
      r = ::waitpid(pid, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return;  // WNOHANG: still running
    if (r < 0) wait_errno = errno;
    reaped = true;
    pidfd.Reset();
  };

  char buf[16384];
  while (out_fd.valid() || err_fd.valid() || !reaped) {
    if (!reaped && !pidfd.valid()) {
      reap(!out_fd.valid() && !err_fd.valid() ? 0 : WNOHANG);
      if (!out_fd.valid() && !err_fd.valid()) break;
    }
    int wait_ms = -1;
    if (!reaped && !pidfd.valid()) wait_ms = static_cast<int>(kGroupLook.count());
    if (reaped) {
      if (!give_up && GroupEmpty(pid)) give_up = Clock::now() + kStreamGrace;
      if (!give_up) {
        wait_ms = static_cast<int>(kGroupLook.count());
      } else {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*give_up - Clock::now());
        if (left.count() <= 0) {
          out_fd.Reset();
          err_fd.Reset();
          break;
        }
        wait_ms = static_cast<int>(left.count());
      }
    }
    pollfd fds[3];
    UniqueFd* owners[3];
    nfds_t n = 0;
    for (UniqueFd* fd : {&out_fd, &err_fd}) {
      if (fd->valid()) {
        fds[n] = {fd->get(), POLLIN, 0};
        owners[n++] = fd;
      }
    }
    if (!reaped && pidfd.valid()) {
      fds[n] = {pidfd.get(), POLLIN, 0};
      owners[n++] = &pidfd;
    }
    if (::poll(fds, n, wait_ms) < 0) {
      if (errno == EINTR) continue;
      // Cannot watch the streams any more: give them up and just reap.
      out_fd.Reset();
      err_fd.Reset();
      if (!reaped) reap(0);
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == &pidfd) {
        reap(0);
        continue;
      }
      // One read per wake-up, of what the pipe holds now: the streams are
      // read side by side, so neither may wait for the other's end.
      ssize_t got = ::read(owners[i]->get(), buf, sizeof(buf));
      if (got > 0) {
        const bool is_out = owners[i] == &out_fd;
        const size_t limit = is_out ? out_limit : err_limit;
        bool over = false;
        {
          std::lock_guard lk(state->mu);
          std::string& dst = is_out ? state->out : state->err;
          size_t take = static_cast<size_t>(got);
          if (limit > 0 && dst.size() + take > limit) {
            take = limit - dst.size();
            over = true;
            if (state->overflow.empty()) state->overflow = is_out ? "stdout" : "stderr";
          }
          dst.append(buf, take);
        }
        if (over) {
          // Nothing more is kept: end the whole group and stop reading, so a
          // runaway writer costs neither memory nor time.
          ::kill(-pid, SIGKILL);
          out_fd.Reset();
          err_fd.Reset();
          break;
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->Reset();
      }
    }
  }

  std::lock_guard lk(state->mu);
  if (wait_errno != 0) {
    state->result = common::Status::Error("wait: " + ErrnoText(wait_errno));
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    state->result = common::Status::Error(StatusText(status));
  }
  state->done = true;
  state->cv.notify_all();
}

// Kills the group and reaps the leader without waiting for it here.
void KillAndReapInBackground(pid_t pid) {
  ::kill(-pid, SIGKILL);
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    ::waitpid(pid, nullptr, 0);
  }
}

// A captured stream's pipe: the parent reads, the child writes.
struct StreamPipe {
  UniqueFd read;
  UniqueFd write;
};

// Where one of the child's standard streams comes from, a kCapture one (not
// for stdin) from a new pipe in `pipe`; false with errno set when the pipe
// cannot be made.
bool PlanStream(int target, ChildStream mode, StreamPipe& pipe, StreamSource& src) {
  switch (mode) {
    case ChildStream::kInherit:
      src = {StreamSource::kInherit, -1};
      return true;
    case ChildStream::kCapture:
      if (target != STDIN_FILENO) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        pipe.read.Reset(p[0]);
        pipe.write.Reset(p[1]);
        src = {StreamSource::kFd, p[1]};
        return true;
      }
      [[fallthrough]];
    case ChildStream::kNull:
      src = {StreamSource::kNull, -1};
      return true;
  }
  return true;
}

}  // namespace

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Abandon();
    pid_ = std::exchange(other.pid_, -1);
    waited_ = std::exchange(other.waited_, false);
    path_ = std::move(other.path_);
    start_error_ = std::move(other.start_error_);
    stdout_fd_ = std::move(other.stdout_fd_);
    stderr_fd_ = std::move(other.stderr_fd_);
    out_limit_ = other.out_limit_;
    err_limit_ = other.err_limit_;
    stdout_buf = std::move(other.stdout_buf);
    stderr_buf = std::move(other.stderr_buf);
  }
  return *this;
}

Child::~Child() { Abandon(); }

void Child::Abandon() {
  stdout_fd_.Reset();
  stderr_fd_.Reset();
  if (pid_ > 0 && !waited_) KillAndReapInBackground(pid_);
  pid_ = -1;
}

Child StartChild(const ChildSpec& spec) {
  Child child;
  child.path_ = spec.program;
  if (spec.search_path && spec.program.find('/') == std::string::npos) {
    auto found = LookPath(spec.program);
    if (!found) {
      child.start_error_ = "exec: \"" + spec.program + "\": executable file not found in $PATH";
      return child;
    }
    child.path_ = *found;
  }

  ChildPlan plan;
  StreamPipe in_unused, out, err;
  PlanStream(STDIN_FILENO, spec.in, in_unused, plan.streams[0]);
  if (!PlanStream(STDOUT_FILENO, spec.out, out, plan.streams[1]) ||
      !PlanStream(STDERR_FILENO, spec.err, err, plan.streams[2])) {
    child.start_error_ = "pipe: " + ErrnoText(errno);
    return child;
  }

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> clean_env;
  if (spec.user) {
    for (const std::string& e : CleanEnvironment()) clean_env.push_back(const_cast<char*>(e.c_str()));
    clean_env.push_back(nullptr);
  }
  plan.path = child.path_.c_str();
  plan.argv = argv.data();
  plan.envp = spec.user ? clean_env.data() : environ;
  plan.user = spec.user ? &*spec.user : nullptr;

  auto pid = SpawnChild(plan);
  out.write.Reset();
  err.write.Reset();
  if (!pid) {
    child.start_error_ = pid.error();
    return child;
  }
  child.pid_ = *pid;
  child.stdout_fd_ = std::move(out.read);
  child.stderr_fd_ = std::move(err.read);
  child.out_limit_ = spec.out_limit;
  child.err_limit_ = spec.err_limit;
  return child;
}

RunResult CmdRunWithTimeout(Child& cmd, std::chrono::nanoseconds timeout, int64_t jobId) {
  if (!cmd.started()) {
    return {common::Status::Error(cmd.start_error().empty() ? "child not started" : cmd.start_error()), false, {}};
  }
  if (cmd.waited_) return {common::Status::Error("wait: child already waited for"), false, {}};
  cmd.waited_ = true;
  const pid_t pid = cmd.pid_;

  auto state = std::make_shared<WaitState>();
  std::thread waiter;
  try {
    // The streams go with the waiter, or are closed with its arguments when
    // it cannot start.
    waiter = std::thread(WaitChild, pid, std::move(cmd.stdout_fd_), std::move(cmd.stderr_fd_), cmd.out_limit_,
                         cmd.err_limit_, state);
  } catch (const std::system_error& e) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return {common::Status::Error(std::string("wait: ") + e.what()), false, {}};
  }

  std::unique_lock lk(state->mu);
  if (state->cv.wait_for(lk, timeout, [&] { return state->done; })) {
    cmd.stdout_buf = std::move(state->out);
    cmd.stderr_buf = std::move(state->err);
    common::Status result = state->result;
    std::string overflow = state->overflow;
    lk.unlock();
    waiter.join();
    return {std::move(result), false, std::move(overflow)};
  }
  cmd.stdout_buf = state->out;
  cmd.stderr_buf = state->err;
  lk.unlock();
  // The waiter ends once the killed group has closed its streams; its result is discarded.
  waiter.detach();

  log::WARNF("[plugins][CmdRunWithTimeout] timeout, process:%s will be killed,jobid:%d", cmd.path(), jobId);
  if (::kill(-pid, SIGKILL) != 0) {
    const std::string err = ErrnoText(errno);
    log::ERRORF("[plugins][CmdRunWithTimeout] kill process:%s failed, error:%s,jobid:%d", cmd.path(), err, jobId);
    return {common::Status::Error(err), true, {}};
  }
  return {common::Status(), true, {}};
}

}  // namespace agent::toolkits::sys
