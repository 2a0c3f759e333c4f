#include "agent/http/deadline_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "corvane/log/log.h"

namespace agent::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTimeoutAnswer =
    "HTTP/1.1 408 Request Timeout\r\n"
    "Connection: close\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 15\r\n"
    "\r\n"
    "request timeout";

// Waits for `events` at most `ms`; 1 ready, 0 timed out, -1 failed.
int PollFor(int sock, short events, int ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
  }
}

void AddressOf(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? getpeername(sock, sa, &len) : getsockname(sock, sa, &len)) != 0) return;
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0) return;
  ip = host;
  port = std::atoi(serv);
}

// A buffered socket stream. Its deadline starts with the first read of a
// request and ends with the first write of the answer, so a handler's own
// time never counts. Reads try the socket before waiting on it, and an
// answer leaves in one send when the request is done: a header block and a
// body sent apart wake the client twice.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int sock, std::chrono::milliseconds deadline, std::chrono::milliseconds read_timeout,
                 std::chrono::milliseconds write_timeout)
      : sock_(sock),
        deadline_(deadline),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout),
        in_(std::make_unique<char[]>(kInSize)) {}

  bool Buffered() const { return pos_ < len_; }
  bool Expired() const { return expired_; }

  bool is_readable() const override {
    return Buffered() || PollFor(sock_, POLLIN, static_cast<int>(read_timeout_.count())) > 0;
  }
  // Writes are held until Flush, which reports a peer that does not take them.
  bool is_writable() const override { return !expired_ && !write_failed_; }

  ssize_t read(char* ptr, size_t size) override {
    if (expired_) return -1;
    // What was written before a read must reach the peer first: a client
    // that sent "Expect: 100-continue" waits for the interim answer.
    if (!out_.empty() && !Flush()) return -1;
    if (!Buffered()) {
      const auto now = Clock::now();
      if (!reading_) {
        reading_ = true;
        due_ = now + deadline_;
      }
      if (now >= due_) return Expire();
      ssize_t n = Recv(MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(due_ - now) + std::chrono::milliseconds(1);
        const bool deadline_first = left <= read_timeout_;
        const int ready = PollFor(sock_, POLLIN, static_cast<int>(std::min(left, read_timeout_).count()));
        if (ready == 0) return deadline_first ? Expire() : -1;
        if (ready < 0) return -1;
        n = Recv(0);
      }
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      // Data that arrived in time may still complete a request, but a
      // trickle past the deadline must not.
      if (Clock::now() >= due_) return Expire();
    }
    const size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, in_.get() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (expired_ || write_failed_) return -1;  // the 408 already went out, or the peer is gone
    reading_ = false;
    if (out_.size() + size > kOutLimit) {
      if (!Flush()) return -1;
      if (size > kOutLimit) return SendAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
    }
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  // Sends what the answer wrote; false once the peer stops taking it.
  bool Flush() {
    if (out_.empty()) return !write_failed_;
    const bool ok = SendAll(out_.data(), out_.size());
    out_.clear();
    if (out_.capacity() > kOutLimit) out_.shrink_to_fit();
    return ok;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (peer_port_ < 0) AddressOf(sock_, true, peer_ip_, peer_port_);
    ip = peer_ip_;
    port = peer_port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (local_port_ < 0) AddressOf(sock_, false, local_ip_, local_port_);
    ip = local_ip_;
    port = local_port_;
  }
  socket_t socket() const override { return sock_; }

 private:
  static constexpr size_t kInSize = 16384;
  static constexpr size_t kOutLimit = 65536;

  ssize_t Recv(int flags) {
    ssize_t n;
    do {
      n = ::recv(sock_, in_.get(), kInSize, flags);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  bool SendAll(const char* p, size_t size) {
    while (size > 0 && !write_failed_) {
      const ssize_t n = ::send(sock_, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        p += n;
        size -= static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (PollFor(sock_, POLLOUT, static_cast<int>(write_timeout_.count())) <= 0) write_failed_ = true;
      } else {
        write_failed_ = true;
      }
    }
    return !write_failed_;
  }

  ssize_t Expire() {
    expired_ = true;
    // Best effort: a peer that does not read gets a closed connection.
    (void)::send(sock_, kTimeoutAnswer.data(), kTimeoutAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    std::string ip;
    int port = 0;
    get_remote_ip_and_port(ip, port);
    corvane::log::WARNF("[http] request from %s not received within %dms, answered 408 and closed", ip,
                        static_cast<int>(deadline_.count()));
    return -1;
  }

  const int sock_;
  const std::chrono::milliseconds deadline_, read_timeout_, write_timeout_;
  bool reading_ = false;
  bool expired_ = false;
  bool write_failed_ = false;
  Clock::time_point due_{};
  std::unique_ptr<char[]> in_;
  size_t pos_ = 0, len_ = 0;
  std::string out_;
  // A connection's addresses do not change: looked up once, not per request.
  mutable std::string peer_ip_, local_ip_;
  mutable int peer_port_ = -1, local_port_ = -1;
};

std::chrono::milliseconds Millis(time_t sec, time_t usec) {
  return std::chrono::seconds(sec) +
         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(usec));
}

}  // namespace

DeadlineServer::DeadlineServer(std::chrono::milliseconds request_deadline)
    : request_deadline_(request_deadline), stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DeadlineServer::~DeadlineServer() {
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void DeadlineServer::Stop() {
  if (stop_fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
  }
  stop();
}

bool DeadlineServer::process_and_close_socket(socket_t sock) {
  DeadlineStream strm(sock, request_deadline_, Millis(read_timeout_sec_, read_timeout_usec_),
                      Millis(write_timeout_sec_, write_timeout_usec_));
  // Waits for the next request of a keep-alive connection, or for Stop. A
  // scraper's connection idles here between scrapes, so the wait sleeps
  // through: the slice only bounds how long a stop by the library's own
  // stop() (no notice on stop_fd_) goes unnoticed.
  auto next_request = [&] {
    if (strm.Buffered()) return true;
    constexpr auto kSlice = std::chrono::seconds(5);
    const auto until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    pollfd fds[2] = {{sock, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const nfds_t nfds = stop_fd_ >= 0 ? 2 : 1;
    while (svr_sock_ != INVALID_SOCKET) {
      const auto now = Clock::now();
      if (now >= until) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(until - now, kSlice));
      const int n = ::poll(fds, nfds, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) continue;
      if (nfds == 2 && fds[1].revents != 0) return false;  // stopping
      // A request, or a closed peer that the read will see.
      return true;
    }
    return false;
  };
  bool ret = false;
  for (size_t count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET && next_request(); --count) {
    bool closed = false;
    ret = process_request(strm, count == 1, closed, nullptr);
    if (!strm.Flush() || !ret || closed || strm.Expired()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace agent::http
