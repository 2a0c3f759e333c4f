// Loopback peers for the reconnection tests: a listener that accepts and at
// once closes each connection (counting them), and a TCP relay to a real
// server that can be cut off while a client uses it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Listens on 127.0.0.1:*port (0: any port, stored back in *port).
inline int ListenLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(*port));
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(fd, 64);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// Waits up to 100 ms for `fd` to become readable; false on stop or timeout.
inline bool Readable(int fd, const std::stop_token& st) {
  pollfd p{fd, POLLIN, 0};
  return !st.stop_requested() && poll(&p, 1, 100) > 0;
}

class AcceptCloser {
 public:
  AcceptCloser() : fd_(ListenLoopback(&port_)) {
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        if (!Readable(fd_, st)) continue;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        close(c);
        std::lock_guard lock(mu_);
        accepts_.push_back(std::chrono::steady_clock::now());
      }
    });
  }
  ~AcceptCloser() {
    thread_.request_stop();
    thread_.join();
    close(fd_);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::chrono::steady_clock::time_point> accepts() {
    std::lock_guard lock(mu_);
    return accepts_;
  }

 private:
  int port_ = 0;
  int fd_;
  std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> accepts_;
  std::jthread thread_;
};

// Relays each accepted connection to 127.0.0.1:`upstream_port` until Cut(),
// which closes the listener and every relayed connection. Listens on `port`,
// or on any port when 0.
class Relay {
 public:
  explicit Relay(int upstream_port, int port = 0) : upstream_(upstream_port), port_(port), fd_(ListenLoopback(&port_)) {
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        if (!Readable(fd_, st)) continue;
        const int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) pumps_.emplace_back([this, c](std::stop_token pst) { Pump(c, pst); });
      }
    });
  }
  ~Relay() { Cut(); }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  void Cut() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    pumps_.clear();  // stops and joins each pump, which closes both ends
    close(fd_);
  }

 private:
  void Pump(int client, const std::stop_token& st) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(upstream_));
    if (connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      ++connections_;
      char buf[16384];
      while (!st.stop_requested()) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, 100) <= 0) continue;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
          if (!p[i].revents) continue;
          const ssize_t n = read(p[i].fd, buf, sizeof buf);
          done = n <= 0 || write(p[1 - i].fd, buf, static_cast<std::size_t>(n)) != n;
        }
        if (done) break;
      }
    }
    close(server);
    close(client);
  }

  int upstream_;
  int port_;
  int fd_;
  std::atomic<int> connections_{0};
  std::vector<std::jthread> pumps_;  // touched by the accepting thread only, until Cut
  std::jthread thread_;
};

}  // namespace testsupport
