// Floods of header lines and of body bytes: refused once past their bound,
// before they are read whole, and without the server's memory growing with
// them (the server runs in this process, so its resident size is ours).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent/http/http_fixture.h"
#include "tests/agent/http/raw_client.h"

namespace agent::http {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1u << 20;

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The most this process's resident size rose above its size at the start
// while `fn` ran.
std::size_t PeakGrowth(const std::function<void()>& fn) {
  const std::size_t before = ResidentBytes();
  std::atomic<bool> done{false};
  std::size_t peak = before;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, ResidentBytes());
      std::this_thread::sleep_for(1ms);
    }
  });
  fn();
  // The server may still be taking in what the flood left in the socket.
  std::this_thread::sleep_for(200ms);
  done = true;
  sampler.join();
  return std::max(peak, ResidentBytes()) - before;
}

std::string Repeat(const std::string& unit, std::size_t at_least) {
  std::string s;
  while (s.size() < at_least) s += unit;
  return s;
}

struct Flood {
  std::string name;
  std::string start;  // sent once
  std::string unit;   // then repeated
  std::size_t total;
  std::string want;  // status line of the answer
};

struct Outcome {
  std::string answer;
  std::size_t taken = 0;  // bytes the server took before it stopped
  std::size_t growth = 0;
};

Outcome Run(int port, const Flood& f) {
  Outcome out;
  out.growth = PeakGrowth([&] {
    RawClient c(port);
    ASSERT_TRUE(c.connected());
    c.Send(f.start);
    out.taken = f.start.size() + c.Flood(Repeat(f.unit, kMiB), f.total);
    out.answer = c.Answer(5s);
  });
  return out;
}

void ExpectRefusedEarlyWithoutGrowth(int port, const std::vector<Flood>& floods) {
  for (const auto& f : floods) {
    SCOPED_TRACE(f.name);
    const Outcome o = Run(port, f);
    EXPECT_EQ(o.answer.substr(0, f.want.size()), f.want) << o.answer.substr(0, 200);
    // What the kernel's socket buffers hold aside, the rest was never taken.
    EXPECT_LT(o.taken, f.total / 2);
    EXPECT_LT(o.growth, 64 * kMiB);
    std::printf("[ flood    ] %s: %zu MiB sent, %zu MiB taken, peak growth %.1f MiB\n", f.name.c_str(), f.total / kMiB,
                o.taken / kMiB, static_cast<double>(o.growth) / kMiB);
  }
}

using LimitsTest = HttpTest;

TEST_F(LimitsTest, HeaderFloodsAre431WithoutGrowth) {
  const std::string get = "GET /api/version HTTP/1.1\r\n";
  const std::string h431 = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
  ExpectRefusedEarlyWithoutGrowth(
      port_, {
                 {"short header lines", get, "a: b\r\n", 32 * kMiB, h431},
                 {"long header lines", get, "X-Long: " + std::string(7990, 'v') + "\r\n", 128 * kMiB, h431},
                 {"one endless header line", get + "X-Long: ", "v", 128 * kMiB, h431},
                 {"an endless request line", "GET /", "a", 128 * kMiB, h431},
             });
}

TEST_F(LimitsTest, HeadAtTheLimitIsServedOneLineOrByteMoreIs431) {
  struct Case {
    std::string name;
    std::string head;
    std::string want;
  };
  const std::string get = "GET /api/version HTTP/1.1\r\nHost: x\r\n";
  auto lines = [](std::size_t n, std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = "X-" + std::to_string(i) + ": ";
      s += name + std::string(length - name.size() - 2, 'v') + "\r\n";
    }
    return s;
  };
  // Host and 99 more lines; 64 KiB in all.
  const std::size_t fill = kMaxHeadBytes - get.size() - 2 - 98 * 600;
  const std::vector<Case> cases = {
      {"100 lines, 64 KiB", get + lines(98, 600) + lines(1, fill) + "\r\n", "HTTP/1.1 200"},
      {"101 lines", get + lines(99, 600) + lines(1, 100) + "\r\n", "HTTP/1.1 431"},
      {"a byte over 64 KiB", get + lines(98, 600) + lines(1, fill + 1) + "\r\n", "HTTP/1.1 431"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    client.Send(c.head);
    const std::string got = client.Answer(5s);
    EXPECT_EQ(got.substr(0, 12), c.want) << got.substr(0, 200);
  }
}

// `n` zero bytes compressed as gzip: a few hundred KiB that inflate to n.
std::string GzipOfZeros(std::size_t n) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(kMiB, '\0');
  std::string out;
  char buf[65536];
  for (std::size_t left = n;;) {
    const std::size_t piece = std::min(left, zeros.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(piece);
    left -= piece;
    const int flush = left > 0 ? Z_NO_FLUSH : Z_FINISH;
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

// The library would inflate a compressed body after the count of its bytes,
// so a small body could take gigabytes: it is refused before it is read.
TEST_F(LimitsTest, CompressedBodiesAre415BeforeTheyAreRead) {
  const std::string bomb = GzipOfZeros(256 * kMiB);
  const std::string post = "POST /api/update HTTP/1.1\r\nHost: x\r\n";
  for (const std::string& head :
       {post + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n",
        post + "Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
    SCOPED_TRACE(head);
    std::string got;
    const std::size_t growth = PeakGrowth([&] {
      RawClient c(port_);
      ASSERT_TRUE(c.connected());
      c.Send(head + bomb);
      got = c.Answer(5s);
      EXPECT_TRUE(c.closed());
    });
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 415") << got.substr(0, 200);
    EXPECT_LT(growth, 64 * kMiB);
  }
  // An encoding named on a request without a body, or "identity", is served,
  // and the connection goes on.
  RawClient c(port_);
  ASSERT_TRUE(c.connected());
  for (const std::string& request :
       {std::string("GET /api/version HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\n\r\n"),
        post + "Content-Encoding: identity\r\nContent-Length: 2\r\n\r\n[]",
        std::string("GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n")}) {
    c.Send(request);
    const std::string got = c.Answer(5s);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200") << request << got.substr(0, 200);
  }
}

class BodyLimitTest : public HttpTest {
 protected:
  static constexpr std::size_t kLimit = kMiB;
  BodyLimitTest() { limits_.max_body_bytes = kLimit; }

  static std::string Chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  }
};

TEST_F(BodyLimitTest, BodyFloodsAre413EarlyWithoutGrowth) {
  const std::string post = "POST /api/update HTTP/1.1\r\nHost: x\r\n";
  const std::string h413 = "HTTP/1.1 413 Payload Too Large\r\n";
  ExpectRefusedEarlyWithoutGrowth(
      port_,
      {
          {"small chunks", post + "Transfer-Encoding: chunked\r\n\r\n", Chunk(std::string(4000, ' ')), 256 * kMiB,
           h413},
          // The library matches the header in any letter case; so must the count.
          {"small chunks, header in other case", post + "transfer-encoding: Chunked\r\n\r\n",
           Chunk(std::string(100, ' ')), 256 * kMiB, h413},
          {"one announced chunk", post + "Transfer-Encoding: chunked\r\n\r\n10000000\r\n", " ", 256 * kMiB, h413},
          // Neither length nor chunks: the library reads to the connection's end.
          {"no stated length", post + "\r\n", " ", 256 * kMiB, h413},
      });
}

TEST_F(BodyLimitTest, ChunkedBodiesUpToTheLimitAreServed) {
  const std::string head = "POST /api/update HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Valid JSON of exactly the limit: an empty array padded with spaces.
  const std::string spaces(kLimit - 2, ' ');
  const std::string at_limit =
      Chunk("[") + Chunk(spaces.substr(0, 1000)) + Chunk(spaces.substr(1000)) + Chunk("]") + "0\r\n\r\n";
  RawClient c(port_);
  ASSERT_TRUE(c.connected());
  // Twice on one connection: the count starts over with each request.
  for (int i = 0; i < 2; ++i) {
    c.Send(head + at_limit);
    const std::string got = c.Answer(5s);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200") << got.substr(0, 200);
    EXPECT_NE(got.find("\r\n\r\nsuccess"), std::string::npos) << got.substr(0, 200);
  }
  // A byte more is refused and the connection closed.
  c.Send(head + Chunk("[") + Chunk(spaces) + Chunk(" ]") + "0\r\n\r\n");
  const std::string got = c.Answer(5s);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 413") << got.substr(0, 200);
  EXPECT_TRUE(c.closed());
}

}  // namespace
}  // namespace agent::http
