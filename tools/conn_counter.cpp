// conn_counter: stands in for servers that are down. It listens on one or more loopback
// addresses, accepts every connection and closes it at once, and writes one line per second,
// "unix_time connections", to a file, so a bench can count how often clients try to reconnect.
//   usage: conn_counter --out FILE 127.0.0.1:PORT [127.0.0.2:PORT ...]
// SIGINT or SIGTERM ends it after writing the current second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// A listening socket on a 127.0.0.0/8 "ip:port", or -1.
int ListenLoopback(const std::string& addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr) != 1) return -1;
  if ((ntohl(sa.sin_addr.s_addr) >> 24) != 127) return -1;
  const int port = std::atoi(addr.c_str() + colon + 1);
  if (port < 1 || port > 65535) return -1;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;  // the stopped server's connections may still be in TIME_WAIT
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4096) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Accepts and closes everything waiting on fd; returns how many.
long Drain(int fd) {
  long n = 0;
  while (true) {
    const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return n;
    close(c);
    ++n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], "--out") != 0) {
    std::fprintf(stderr, "usage: conn_counter --out FILE 127.0.0.1:PORT [...]\n");
    return 2;
  }
  std::vector<pollfd> fds;
  for (int i = 3; i < argc; ++i) {
    const int fd = ListenLoopback(argv[i]);
    if (fd < 0) {
      std::fprintf(stderr, "conn_counter: cannot listen on %s (a loopback ip:port is required)\n", argv[i]);
      return 1;
    }
    fds.push_back({fd, POLLIN, 0});
  }
  std::FILE* out = std::fopen(argv[2], "a");
  if (!out) {
    std::fprintf(stderr, "conn_counter: cannot open %s\n", argv[2]);
    return 1;
  }
  signal(SIGINT, OnStop);
  signal(SIGTERM, OnStop);
  std::time_t second = std::time(nullptr);
  long count = 0;
  while (!g_stop) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != second) {
      std::fprintf(out, "%lld %ld\n", static_cast<long long>(second), count);
      std::fflush(out);
      second = now.tv_sec;
      count = 0;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(1000 - now.tv_nsec / 1000000)) <= 0) continue;
    for (auto& p : fds) {
      if (p.revents & POLLIN) count += Drain(p.fd);
    }
  }
  std::fprintf(out, "%lld %ld\n", static_cast<long long>(second), count);
  std::fclose(out);
  return 0;
}
