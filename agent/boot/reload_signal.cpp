#include "agent/boot/reload_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/base/thread_name.h"

namespace agent::boot {
namespace {
// Plain descriptors, never closed: the handler writes to them, and a signal
// may come until the process is gone.
int g_hup_pipe[2] = {-1, -1};

void OnHangup(int) {
  const int saved = errno;
  const unsigned char b = 1;
  [[maybe_unused]] auto n = ::write(g_hup_pipe[1], &b, 1);  // a full pipe already holds a request
  errno = saved;
}
}  // namespace

void WatchReloadSignal(std::function<void()> reload) {
  if (g_hup_pipe[0] >= 0) return;
  if (::pipe2(g_hup_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_hup_pipe[0] = g_hup_pipe[1] = -1;
    return;
  }
  std::thread([reload = std::move(reload)] {
    common::SetThreadName("reload-signal");
    const int fd = g_hup_pipe[0];
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      if (::select(fd + 1, &set, nullptr, nullptr, nullptr) < 0 && errno != EINTR) return;
      unsigned char buf[64];
      bool requested = false;
      // What the non-blocking pipe holds now, not a read to its end: the
      // queued requests merge into one.
      while (::read(fd, buf, sizeof buf) > 0) requested = true;
      if (requested) reload();
    }
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = OnHangup;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace agent::boot
