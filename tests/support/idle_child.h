// A child process with a command line of the test's choosing:
// "sh -c SCRIPT ARGS...". The default script idles on a pipe the test holds;
// a busy loop makes a CPU user. Ended by its id.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class IdleChild {
 public:
  explicit IdleChild(const std::vector<std::string>& args, const std::string& script = "read x") {
    std::vector<std::string> argv = {"/bin/sh", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], 0);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    hold_ = fds[1];
    // Ready once the exec has replaced the forked copy's command line.
    WaitUntil(
        [&] { return ReadFile("/proc/" + std::to_string(pid_) + "/cmdline").starts_with(std::string("/bin/sh\0-c", 10)); },
        std::chrono::seconds(5));
  }
  ~IdleChild() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  IdleChild(const IdleChild&) = delete;
  IdleChild& operator=(const IdleChild&) = delete;
  pid_t pid() const { return pid_; }

  // The shell is ready once exec'd but still loading its libraries and
  // faulting pages in; a test comparing resident sizes waits until it blocks
  // in its read and two readings of its memory agree.
  bool WaitBlocked() const {
    const std::string dir = "/proc/" + std::to_string(pid_);
    std::string last;
    return WaitUntil(
        [&] {
          const std::string stat = ReadFile(dir + "/stat");
          const auto close = stat.rfind(')');
          if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
          std::string now = ReadFile(dir + "/statm");
          const bool same = !now.empty() && now == last;
          last = std::move(now);
          return same;
        },
        std::chrono::seconds(5));
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

// Standard output of a shell command line on this host.
inline std::string Shell(const std::string& cmd) { return RunProcess({"/bin/sh", "-c", cmd}).out; }

}  // namespace testsupport
