// A plain TCP connection to a listener, for requests the library's client
// will not send: trickled, cut short, unbounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace agent::http {

class RawClient {
 public:
  // A small `receive_buffer` makes the server's sends of a large answer stop
  // part-way and wait for the reader.
  explicit RawClient(int port, int receive_buffer = 0, const char* addr = "127.0.0.1")
      : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr, &a.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }

  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Send(const std::string& s) { (void)send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }

  // Sends `piece` over and over, `total` bytes in all, until the server stops
  // taking them; the bytes it took.
  std::size_t Flood(const std::string& piece, std::size_t total) {
    const timeval give_up{10, 0};  // a server that neither reads nor closes
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &give_up, sizeof give_up);
    std::size_t sent = 0;
    while (sent < total) {
      const ssize_t n = send(fd_, piece.data(), std::min(piece.size(), total - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }

  // Everything the server writes within `wait`, up to its close or a pause.
  std::string Answer(std::chrono::milliseconds wait) {
    std::string out;
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, static_cast<int>(wait.count())) > 0) {
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
      wait = std::chrono::milliseconds(200);
    }
    return out;
  }
  bool closed() const { return closed_; }

  // Sends `text` a byte every `gap` until the server answers; what it answered.
  std::string Trickle(const std::string& text, std::chrono::milliseconds gap) {
    for (const char c : text) {
      Send(std::string(1, c));
      std::string got = Answer(gap);
      if (!got.empty() || closed_) return got;
    }
    return Answer(gap);
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace agent::http
