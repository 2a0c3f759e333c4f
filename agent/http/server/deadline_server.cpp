#include "agent/http/server/deadline_server.h"

#include <netdb.h>
#include <poll.h>
#include <strings.h>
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

#include "agent/http/server/connection_threads.h"
#include "agent/http/server/request_bounds.h"
#include "common/base/log_excerpt.h"
#include "corvane/log/log.h"

namespace agent::http {
namespace {

using Clock = std::chrono::steady_clock;

// The answers the stream sends in the library's stead before it ends the
// connection: a status line and a short text.
struct ClosingAnswer {
  std::string_view status;
  std::string_view text;
};
constexpr ClosingAnswer kTimeoutAnswer{"408 Request Timeout", "request timeout"};
constexpr ClosingAnswer kHeadTooLargeAnswer{"431 Request Header Fields Too Large", "request header fields too large"};
constexpr ClosingAnswer kBodyTooLargeAnswer{"413 Payload Too Large", "request body too large"};
// The library would inflate a compressed body after our count of its bytes:
// a megabyte of gzip becomes gigabytes in memory.
constexpr ClosingAnswer kEncodedBodyAnswer{"415 Unsupported Media Type", "compressed bodies not supported"};

std::string Wire(const ClosingAnswer& a) {
  std::string out = "HTTP/1.1 ";
  out.append(a.status).append("\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ");
  out.append(std::to_string(a.text.size())).append("\r\n\r\n").append(a.text);
  return out;
}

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
// time never counts. What the library takes is held against the size bounds
// before the library has it. Reads try the socket before waiting on it, and an
// answer leaves in one send when the request is done: a header block and a
// body sent apart wake the client twice.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int sock, const ServerLimits& limits, std::chrono::milliseconds read_timeout,
                 std::chrono::milliseconds write_timeout)
      : sock_(sock),
        limits_(limits),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout),
        bounds_(limits.max_head_bytes, limits.max_header_lines, limits.max_body_bytes),
        in_(std::make_unique<char[]>(kInSize)) {}

  bool Buffered() const { return pos_ < len_; }
  // The stream answered on its own (408, 413, 431); the connection must end.
  bool Ended() const { return ended_; }

  void StartRequest() {
    bounds_.StartHead();
    refused_encoding_.clear();
  }
  // Called once the library has parsed the head, before it reads a body.
  void StartBody(const httplib::Request& req) {
    using Body = RequestBounds::Body;
    const std::string& encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && strcasecmp(encoding.c_str(), "identity") != 0) refused_encoding_ = encoding;
    // The library's own tests, on its own parse of the headers.
    if (strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0) {
      bounds_.StartBody(Body::kChunked);
    } else {
      bounds_.StartBody(req.has_header("Content-Length") ? Body::kStated : Body::kToClose);
    }
  }

  bool is_readable() const override {
    return Buffered() || PollFor(sock_, POLLIN, static_cast<int>(read_timeout_.count())) > 0;
  }
  // Writes are held until Flush, which reports a peer that does not take them.
  bool is_writable() const override { return !ended_ && !write_failed_; }

  ssize_t read(char* ptr, size_t size) override {
    if (ended_) return -1;
    if (!refused_encoding_.empty()) {
      return End(kEncodedBodyAnswer, "[http] request from %s: body with Content-Encoding %s, answered 415 and closed",
                 common::LogExcerpt(refused_encoding_, 64));
    }
    // What was written before a read must reach the peer first: a client
    // that sent "Expect: 100-continue" waits for the interim answer.
    if (!out_.empty() && !Flush()) return -1;
    if (!Buffered()) {
      const auto now = Clock::now();
      if (!reading_) {
        reading_ = true;
        due_ = now + limits_.request_deadline;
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
    switch (bounds_.Take(in_.get() + pos_, n)) {
      case RequestBounds::Verdict::kOk:
        break;
      case RequestBounds::Verdict::kHeadTooLarge:
        return End(kHeadTooLargeAnswer,
                   "[http] request from %s: header block over %d bytes or %d lines, "
                   "answered 431 and closed",
                   limits_.max_head_bytes, limits_.max_header_lines);
      case RequestBounds::Verdict::kBodyTooLarge:
        return End(kBodyTooLargeAnswer, "[http] request from %s: body over %d bytes, answered 413 and closed",
                   limits_.max_body_bytes);
    }
    std::memcpy(ptr, in_.get() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (ended_ || write_failed_) return -1;  // the stream's own answer already went out, or the peer is gone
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

  // Not ReadAll: one receive of what has come, and a non-blocking one may find nothing.
  ssize_t Recv(int flags) {
    ssize_t n;
    do {
      n = ::recv(sock_, in_.get(), kInSize, flags);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  // Not WriteAll: the socket does not block, and a peer that takes nothing
  // for the write timeout fails the answer.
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
    return End(kTimeoutAnswer, "[http] request from %s not received within %dms, answered 408 and closed",
               static_cast<int>(limits_.request_deadline.count()));
  }

  // Answers in the library's stead and ends the connection, with a WARN
  // `format` that names the peer first.
  template <typename... Args>
  ssize_t End(const ClosingAnswer& answer, const char* format, const Args&... args) {
    ended_ = true;
    // Best effort: a peer that does not read gets a closed connection.
    const std::string wire = Wire(answer);
    (void)::send(sock_, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    std::string ip;
    int port = 0;
    get_remote_ip_and_port(ip, port);
    corvane::log::WARNF(format, ip, args...);
    return -1;
  }

  const int sock_;
  const ServerLimits& limits_;
  const std::chrono::milliseconds read_timeout_, write_timeout_;
  RequestBounds bounds_;
  bool reading_ = false;
  bool ended_ = false;
  // A body is announced with this encoding: refused before any of it is read.
  std::string refused_encoding_;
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

DeadlineServer::DeadlineServer(const ServerLimits& limits)
    : limits_(limits), slots_(limits.max_connections), stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  set_payload_max_length(limits.max_body_bytes);
  new_task_queue = [this] { return new ConnectionThreads(slots_); };
}

bool DeadlineServer::Bind(const std::string& host, int port) {
  if (!bind_to_port(host, port)) return false;
  ::listen(svr_sock_, SOMAXCONN);  // the listening socket stays the library's to close
  return true;
}

void DeadlineServer::Stop() {
  if (stop_fd_.valid()) {
    const uint64_t one = 1;
    (void)!::write(stop_fd_.get(), &one, sizeof one);
  }
  stop();
}

bool DeadlineServer::process_and_close_socket(socket_t sock) {
  const common::file::UniqueFd owned(sock);  // the library hands each connection over to be closed here
  const bool ret = Serve(sock);
  ::shutdown(sock, SHUT_RDWR);
  return ret;
}

bool DeadlineServer::Serve(socket_t sock) {
  ConnectionSlots::Entry entry(slots_, sock);
  DeadlineStream strm(sock, limits_, Millis(read_timeout_sec_, read_timeout_usec_),
                      Millis(write_timeout_sec_, write_timeout_usec_));
  // Waits for the first request of a connection, briefly, or for the next
  // one of a keep-alive connection; either wait ends early on Stop or when
  // the place is needed for a newcomer. A scraper's connection idles here
  // between scrapes, so the wait sleeps through: the slice only bounds how
  // long a stop by the library's own stop() (no notice on stop_fd_) goes
  // unnoticed.
  auto next_request = [&](bool first) {
    if (strm.Buffered()) return true;
    constexpr auto kSlice = std::chrono::seconds(5);
    const auto until = Clock::now() + (first ? Clock::duration(limits_.first_byte_wait)
                                             : Clock::duration(std::chrono::seconds(keep_alive_timeout_sec_)));
    pollfd fds[2] = {{sock, POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    const nfds_t nfds = stop_fd_.valid() ? 2 : 1;
    entry.Waiting();
    while (svr_sock_ != INVALID_SOCKET) {
      const auto now = Clock::now();
      if (now >= until) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(until - now, kSlice));
      const int n = ::poll(fds, nfds, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) continue;
      if (nfds == 2 && fds[1].revents != 0) return false;  // stopping
      // A request, or a closed peer that the read will see; or the
      // connection was shut down for a newcomer.
      return entry.Serving();
    }
    return false;
  };
  const auto body_follows = [&strm](httplib::Request& req) { strm.StartBody(req); };
  bool ret = false;
  bool first = true;
  for (size_t count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET && next_request(first);
       --count, first = false) {
    bool closed = false;
    strm.StartRequest();
    ret = process_request(strm, count == 1, closed, body_follows);
    if (!strm.Flush() || !ret || closed || strm.Ended()) break;
  }
  return ret;
}

}  // namespace agent::http
