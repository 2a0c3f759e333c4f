// A request that reaches no handler is answered from its head: its body is
// never read, and a connection with a body still coming is closed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <string>

#include "tests/agent/http/http_fixture.h"

namespace agent::http {
namespace {

int Connect(const char* addr, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // Bounds every wait of the test: a server that does not answer or close
  // fails it instead of hanging it.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

bool SendAll(int fd, const std::string& data) {
  for (size_t at = 0; at < data.size();) {
    const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// One answer: the head, then as many body bytes as it states. Empty when the
// connection ended or went quiet first.
std::string ReadAnswer(int fd) {
  std::string in;
  char buf[4096];
  size_t head_end = std::string::npos;
  size_t want = 0;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        head_end += 4;
        const auto cl = in.find("Content-Length: ");
        want = cl < head_end ? std::stoul(in.substr(cl + 16)) : 0;
      }
    }
    if (head_end != std::string::npos && in.size() >= head_end + want) return in.substr(0, head_end + want);
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    in.append(buf, static_cast<size_t>(n));
  }
}

// True when the peer ended the connection (end of stream or reset), false
// when it is still open after the receive timeout.
bool PeerClosed(int fd) {
  char c;
  const ssize_t n = recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

using UnroutedBodyTest = HttpTest;

TEST_F(UnroutedBodyTest, AnsweredBeforeTheBodyThenClosed) {
  struct Case {
    std::string head;
    std::string status_line;
    std::string header;  // a header line the answer holds
  };
  const std::string chunked = " HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"POST /nothing" + chunked, "HTTP/1.1 404 Not Found", "Content-Length: 18"},
      {"POST /api/config" + chunked, "HTTP/1.1 404 Not Found", "Content-Length: 18"},
      {"PUT /api/version HTTP/1.1\r\nHost: a\r\nContent-Length: 209715200\r\n\r\n", "HTTP/1.1 404 Not Found",
       "Content-Length: 18"},
      {"POST /api/update/" + chunked, "HTTP/1.1 307 Temporary Redirect", "Location: /api/update"},
  };
  const std::string piece = std::string(1 << 20, 'x');
  const std::string chunk = "100000\r\n" + piece + "\r\n";
  for (const char* addr : {"127.0.0.1", kHost}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(addr) + " " + c.head.substr(0, c.head.find('\r')));
      const int fd = Connect(addr, port_);
      ASSERT_GE(fd, 0);
      const bool is_chunked = c.head.find("chunked") != std::string::npos;
      ASSERT_TRUE(SendAll(fd, c.head + (is_chunked ? "10\r\n" + std::string(16, 'x') + "\r\n" : piece.substr(0, 16))));
      // The answer comes while 200 MiB of body are still to be sent.
      const std::string answer = ReadAnswer(fd);
      EXPECT_EQ(answer.rfind(c.status_line + "\r\n", 0), 0u) << answer;
      EXPECT_NE(answer.find("\r\n" + c.header + "\r\n"), std::string::npos) << answer;
      EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
      EXPECT_TRUE(PeerClosed(fd));
      // What the peer goes on sending is refused long before the 200 MiB.
      size_t sent = 0;
      while (sent < (200u << 20) && SendAll(fd, is_chunked ? chunk : piece)) sent += piece.size();
      EXPECT_LT(sent, 16u << 20);
      close(fd);
    }
  }
}

// An unrouted request without a body leaves its connection open for the next.
TEST_F(UnroutedBodyTest, NoBodyKeepsTheConnection) {
  const int fd = Connect("127.0.0.1", port_);
  ASSERT_GE(fd, 0);
  for (const std::string head :
       {"GET /nothing HTTP/1.1\r\nHost: a\r\n\r\n", "POST /nothing HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n",
        "GET /api/version HTTP/1.1\r\nHost: a\r\n\r\n"}) {
    SCOPED_TRACE(head);
    ASSERT_TRUE(SendAll(fd, head));
    const std::string answer = ReadAnswer(fd);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
  }
  close(fd);
}

// A refused peer is answered from the head too; with a body pending the
// answer ends the connection.
TEST(AnswerUnrouted, ForbiddenPeer) {
  Router router;
  AddRoutes(router);
  struct Case {
    std::string peer, content_length;
    bool answered, closes;
    int status;
  };
  const Case cases[] = {
      {"10.1.2.3", "12", true, true, 403},
      {"10.1.2.3", "0", true, false, 403},
      {"127.0.0.1", "12", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer + " " + c.content_length);
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/update";
    req.remote_addr = c.peer;
    req.set_header("Content-Length", c.content_length);
    httplib::Response res;
    EXPECT_EQ(router.AnswerUnrouted(req, res, false), c.answered);
    if (c.answered) {
      EXPECT_EQ(res.status, c.status);
    }
    EXPECT_EQ(res.get_header_value("Connection") == "close", c.closes);
  }
}

}  // namespace
}  // namespace agent::http
