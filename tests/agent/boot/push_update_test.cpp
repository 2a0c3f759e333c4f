/*
 * Checks how PushUpdate posts a body to a port on the local host and turns the reply into an exit
 * status and a text. A small server on a thread of its own takes one connection, keeps what it
 * read and sends the scripted answer; the tests read the kept request after PushUpdate has
 * returned.
 */
#include "agent/funcs/push_update.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace agent::funcs {
namespace {

// One-request HTTP server on 127.0.0.1 that records the request and answers
// with a fixed status and body.
class OneShotServer {
 public:
  OneShotServer(int status, std::string body) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0, from the zeroed address, lets the kernel pick a free one, which getsockname then
    // reports.
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, status, body] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[65536];
      for (;;) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request_.append(buf, static_cast<size_t>(n));
        auto hdr_end = request_.find("\r\n\r\n");
        if (hdr_end == std::string::npos) continue;
        auto cl = request_.find("Content-Length: ");
        // The header name with its colon and space is 16 characters long, so cl + 16 is the first
        // digit; stoul stops at the line end.
        size_t want = cl == std::string::npos ? 0 : std::stoul(request_.substr(cl + 16));
        // The client may keep the connection open while it waits, so the end must be counted:
        // headers, 4 bytes of blank line and, for k32, 32 of body.
        if (request_.size() >= hdr_end + 4 + want) break;
      }
      std::string resp = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      [[maybe_unused]] auto w = write(c, resp.data(), resp.size());
      close(c);
    });
  }
  // On Linux, shutdown wakes an accept still blocked on the listening socket; it fails, the thread
  // returns and join can finish.
  ~OneShotServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  const std::string& request() const { return request_; }

 private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

const std::string k32(32, 'x');

TEST(PushUpdate, ShortDataIsRefusedWithoutARequest) {
  // 31 bytes is one short of the 32 accepted below.
  auto out = PushUpdate(std::string(31, 'x'), 1);
  EXPECT_EQ(out.exit_status, 1);
  EXPECT_EQ(out.output, "invalid input " + std::string(31, 'x'));
  EXPECT_EQ(PushUpdate("", 1).output, "invalid input ");
}

TEST(PushUpdate, PostsBodyUnchangedAndReadsStatus) {
  {
    OneShotServer server(200, "ok");
    auto out = PushUpdate(k32, server.port());
    EXPECT_EQ(out.exit_status, 0);
    EXPECT_EQ(out.output, "success");
    const auto& req = server.request();
    EXPECT_EQ(req.rfind("POST /api/update HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(req.substr(req.size() - 32), k32);
  }
  {
    OneShotServer server(400, "bad metric");
    auto out = PushUpdate(k32, server.port());
    EXPECT_EQ(out.exit_status, 1);
    EXPECT_EQ(out.output, "error: bad metric");
  }
}

TEST(PushUpdate, NoListenerIsAnError) {
  int port;
  {
    OneShotServer probe(200, "");  // take a free port, then release it
    port = probe.port();
    // This request uses up the single accept, so the server's thread ends before the port is
    // released.
    PushUpdate(k32, port);
  }
  auto out = PushUpdate(k32, port);
  EXPECT_EQ(out.exit_status, 1);
  EXPECT_EQ(out.output.rfind("error: ", 0), 0u) << out.output;
}

}  // namespace
}  // namespace agent::funcs
