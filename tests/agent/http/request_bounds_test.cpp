// The byte counting behind the 431 and 413 answers: where exactly a head or
// a chunked body passes its bound, fed as the library takes the bytes (a byte
// at a time for lines, a chunk's data in one piece) and in arbitrary slices.
#include "agent/http/server/request_bounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent::http {
namespace {

using Verdict = RequestBounds::Verdict;
using Body = RequestBounds::Body;

constexpr std::size_t kHeadBytes = 256;
constexpr std::size_t kLines = 4;
constexpr std::size_t kBodyBytes = 100;

// Feeds `text` in slices of `slice` bytes; the first verdict that is not kOk.
Verdict Feed(RequestBounds& b, const std::string& text, std::size_t slice) {
  for (std::size_t at = 0; at < text.size(); at += slice) {
    const auto v = b.Take(text.data() + at, std::min(slice, text.size() - at));
    if (v != Verdict::kOk) return v;
  }
  return Verdict::kOk;
}

std::string Headers(std::size_t n) {
  std::string s = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < n; ++i) s += "H" + std::to_string(i) + ": v\r\n";
  return s + "\r\n";
}

std::string Chunk(std::size_t n) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", n);
  return size + std::string(n, 'x') + "\r\n";
}

TEST(RequestBoundsTest, HeadIsBoundInBytesAndLines) {
  struct Case {
    const char* name;
    std::string head;
    Verdict want;
  };
  const std::string request_line = "GET / HTTP/1.1\r\n";
  const std::vector<Case> cases = {
      {"as many header lines as allowed", Headers(kLines), Verdict::kOk},
      {"one line more", Headers(kLines + 1), Verdict::kHeadTooLarge},
      // Lines the library skips (bare LF) are still lines sent.
      {"bare line feeds", request_line + std::string(kLines + 1, '\n'), Verdict::kHeadTooLarge},
      {"a CR inside a line is no blank line",
       request_line + std::string(kLines + 1, 'a') + "\r\n" + "\rx\n\rx\n\rx\n\rx\n", Verdict::kHeadTooLarge},
      {"exactly the byte limit",
       request_line + "X: " + std::string(kHeadBytes - request_line.size() - 7, 'v') + "\r\n\r\n", Verdict::kOk},
      {"a byte over it", request_line + "X: " + std::string(kHeadBytes - request_line.size() - 6, 'v') + "\r\n\r\n",
       Verdict::kHeadTooLarge},
      {"an endless request line", "GET /" + std::string(kHeadBytes, 'a'), Verdict::kHeadTooLarge},
  };
  for (const auto& c : cases) {
    for (const std::size_t slice : {std::size_t{1}, std::size_t{7}, c.head.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", slices of " + std::to_string(slice));
      RequestBounds b(kHeadBytes, kLines, kBodyBytes);
      b.StartHead();
      EXPECT_EQ(Feed(b, c.head, slice), c.want);
    }
  }
}

TEST(RequestBoundsTest, EachRequestOfAConnectionGetsAFreshHead) {
  RequestBounds b(kHeadBytes, kLines, kBodyBytes);
  for (int i = 0; i < 10; ++i) {
    b.StartHead();
    ASSERT_EQ(Feed(b, Headers(kLines), 1), Verdict::kOk) << i;
    b.StartBody(Body::kStated);
  }
}

TEST(RequestBoundsTest, ChunkedBodyIsBoundByItsDecodedSize) {
  struct Case {
    const char* name;
    std::string body;
    Verdict want;
  };
  const std::string last = "0\r\n\r\n";
  const std::vector<Case> cases = {
      // Framing does not count: many small chunks up to the limit pass.
      {"small chunks to the limit",
       [&] {
         std::string s;
         for (std::size_t i = 0; i < kBodyBytes; ++i) s += Chunk(1);
         return s + last;
       }(),
       Verdict::kOk},
      {"a byte over in the last chunk", Chunk(kBodyBytes - 1) + Chunk(2) + last, Verdict::kBodyTooLarge},
      {"over on the announcement alone", "65\r\n", Verdict::kBodyTooLarge},
      {"an announcement past 64 bits", "fffffffffffffffffffffff\r\n", Verdict::kOk},  // the library refuses it
      {"a negative size", "-2\r\n", Verdict::kBodyTooLarge},
      {"extensions after the size", "64;name=value\r\n" + std::string(kBodyBytes, 'x') + "\r\n" + last, Verdict::kOk},
      {"an endless size line", std::string(2000, '0'), Verdict::kBodyTooLarge},
      {"an endless line after a chunk", "1\r\nx" + std::string(2000, ' '), Verdict::kBodyTooLarge},
      // The library stops reading the body at a bad size line or a chunk not
      // followed by CRLF; whatever it reads after that still counts.
      {"bytes after a bad size line", "zz\r\n" + std::string(kBodyBytes + 1, 'x'), Verdict::kBodyTooLarge},
      {"bytes after a chunk without CRLF", "1\r\nxyz\n" + std::string(kBodyBytes, 'x'), Verdict::kBodyTooLarge},
  };
  for (const auto& c : cases) {
    for (const std::size_t slice : {std::size_t{1}, std::size_t{5}, c.body.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", slices of " + std::to_string(slice));
      RequestBounds b(kHeadBytes, kLines, kBodyBytes);
      b.StartHead();
      b.StartBody(Body::kChunked);
      EXPECT_EQ(Feed(b, c.body, slice), c.want);
    }
  }
}

TEST(RequestBoundsTest, BodyReadToTheEndCountsEveryByteAndAStatedOneIsLeftToTheLibrary) {
  RequestBounds b(kHeadBytes, kLines, kBodyBytes);
  b.StartHead();
  b.StartBody(Body::kToClose);
  EXPECT_EQ(Feed(b, std::string(kBodyBytes, 'x'), 30), Verdict::kOk);
  EXPECT_EQ(Feed(b, "x", 1), Verdict::kBodyTooLarge);

  b.StartHead();
  b.StartBody(Body::kStated);
  EXPECT_EQ(Feed(b, std::string(10 * kBodyBytes, 'x'), 4096), Verdict::kOk);
}

}  // namespace
}  // namespace agent::http
