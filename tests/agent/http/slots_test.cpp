// Connection places: a silent newcomer is closed after a short wait, and when
// every place is taken the connection idle longest makes room, never one in
// the middle of a request.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/agent/http/http_fixture.h"
#include "tests/agent/http/raw_client.h"

namespace agent::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kVersion = "GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n";

bool Served(RawClient& c) { return c.Answer(5s).substr(0, 12) == "HTTP/1.1 200"; }

// Closed by the server with nothing sent.
bool ClosedUnanswered(RawClient& c, std::chrono::milliseconds wait) { return c.Answer(wait).empty() && c.closed(); }

class FirstByteTest : public HttpTest {
 protected:
  static constexpr auto kWait = 1s;
  FirstByteTest() { limits_.first_byte_wait = kWait; }
};

TEST_F(FirstByteTest, ASilentNewcomerIsClosedUnansweredAKeepAliveOneWaitsLonger) {
  RawClient silent(port_);
  RawClient late(port_);
  RawClient keep(port_);
  ASSERT_TRUE(silent.connected() && late.connected() && keep.connected());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(kWait / 4);
  late.Send(kVersion);
  keep.Send(kVersion);
  EXPECT_TRUE(Served(late));
  ASSERT_TRUE(Served(keep));

  EXPECT_TRUE(ClosedUnanswered(silent, 5s));
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, kWait);
  EXPECT_LT(took, kWait + 2s);
  // Between requests the keep-alive wait holds, not the first-byte one.
  std::this_thread::sleep_for(kWait / 2);
  keep.Send(kVersion);
  EXPECT_TRUE(Served(keep));
}

class PlacesTest : public HttpTest {
 protected:
  static constexpr auto kDeadline = 3s;
  PlacesTest() {
    limits_.max_connections = 3;
    limits_.request_deadline = kDeadline;
  }
};

TEST_F(PlacesTest, TheLongestIdleMakesRoomAndARequestUnderWayKeepsItsPlace) {
  RawClient oldest(port_);
  ASSERT_TRUE(oldest.connected());
  oldest.Send(kVersion);
  ASSERT_TRUE(Served(oldest));
  // Mid-request: it never finishes and meets the deadline instead.
  RawClient slow(port_);
  ASSERT_TRUE(slow.connected());
  const auto slow_start = Clock::now();
  slow.Send("GET /api/version HTTP/1.1\r\nHost: x\r\n");
  RawClient newer(port_);
  ASSERT_TRUE(newer.connected());
  newer.Send(kVersion);
  ASSERT_TRUE(Served(newer));

  // All three places taken: a newcomer is served at once, in the place of
  // the connection idle longest.
  RawClient first(port_);
  ASSERT_TRUE(first.connected());
  first.Send(kVersion);
  EXPECT_TRUE(Served(first));
  EXPECT_TRUE(ClosedUnanswered(oldest, 1s));
  // The next one takes the place of `newer`, idle longer than `first`.
  RawClient second(port_);
  ASSERT_TRUE(second.connected());
  second.Send(kVersion);
  EXPECT_TRUE(Served(second));
  EXPECT_TRUE(ClosedUnanswered(newer, 1s));
  first.Send(kVersion);
  EXPECT_TRUE(Served(first));

  const std::string got = slow.Answer(5s);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 408") << got;
  EXPECT_GE(Clock::now() - slow_start, kDeadline);
}

// Many peers that connect and say nothing do not keep a client out.
using IdleTest = HttpTest;
TEST_F(IdleTest, AThousandIdleConnectionsDoNotDelayARequest) {
  constexpr int kIdle = 1000;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4 * kIdle) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * kIdle);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // Each connected in turn, a connect being done once the listener has
  // queued it; a listener that leaves them in its queue or drops them fails
  // the test instead of stalling it.
  std::vector<int> idle;
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (int fd : fds) close(fd);
    }
  } close_all{idle};
  const auto give_up = Clock::now() + 10s;
  for (int i = 0; i < kIdle && Clock::now() < give_up; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0) << i;
    const timeval wait{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      idle.push_back(fd);
    } else {
      close(fd);
    }
  }
  ASSERT_EQ(idle.size(), static_cast<std::size_t>(kIdle));
  auto client = Client();
  client.set_connection_timeout(10, 0);
  client.set_read_timeout(10, 0);
  const auto t0 = Clock::now();
  auto r = client.Get("/api/version");
  const auto took = Clock::now() - t0;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(took, 2s);
  std::printf("[ idle     ] request answered after %lld ms behind %d idle connections\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()), kIdle);
}

}  // namespace
}  // namespace agent::http
