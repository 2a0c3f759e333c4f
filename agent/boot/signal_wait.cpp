#include "agent/boot/signal_wait.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/stderr_line.h"
#include "common/file/fd_io.h"
#include "corvane/log/log.h"

namespace agent::boot {
namespace {
// Plain descriptors, never closed: the handler writes to them, and a signal
// may come until the process is gone.
int g_pipe[2] = {-1, -1};

// Async-signal-safe hand-off to the waiting main thread: one byte per signal.
// Only the first is ever read; later ones change nothing.
void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  [[maybe_unused]] auto n = ::write(g_pipe[1], &b, 1);
  errno = saved;
}
}  // namespace

std::string SignalName(int signo) {
  switch (signo) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    case SIGQUIT:
      return "quit";
    default:
      return "signal " + std::to_string(signo);
  }
}

void SubscribeStopSignals() {
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  // The read end blocks; only the handler's write end stays non-blocking.
  ::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) & ~O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGQUIT}) ::sigaction(s, &sa, nullptr);
}

void IgnoreSigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

int WaitStopSignal() {
  SubscribeStopSignals();
  if (g_pipe[0] < 0) return 0;
  char b = 0;
  const auto n = common::file::ReadAll(g_pipe[0], &b, 1);
  return n && *n == 1 ? static_cast<unsigned char>(b) : 0;
}

void WriteStopLines(int signo) {
  const std::string name = SignalName(signo);
  common::Stderrf("[main] stop begin.Signal: %s\n", name);
  corvane::log::INFOF("[main] stop agent.Signal: %s\n", name);
}

}  // namespace agent::boot
