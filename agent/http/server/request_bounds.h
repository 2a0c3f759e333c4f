// Follows a request's bytes as the HTTP library takes them from the stream, so
// a header block or body that passes its bound is stopped before the library
// holds it. The library takes the head and the chunk framing a byte at a time
// and a chunk's data up to its end, so what it has taken is what it parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace agent::http {

class RequestBounds {
 public:
  enum class Verdict { kOk, kHeadTooLarge, kBodyTooLarge };
  // How the library reads the body that follows the head.
  enum class Body { kStated, kChunked, kToClose };

  RequestBounds(std::size_t max_head_bytes, std::size_t max_header_lines, std::size_t max_body_bytes);

  // A request begins: its request line and headers come next.
  void StartHead();
  // The library parsed the head; a body framed as `body` may follow.
  void StartBody(Body body);
  // Counts `n` bytes the library is about to take.
  Verdict Take(const char* p, std::size_t n);

 private:
  enum class State { kHead, kStated, kSizeLine, kData, kDataEnd, kTrailer, kRaw };

  Verdict TakeHead(const char* p, std::size_t n);
  // A framing line of a chunked body is complete in line_.
  Verdict EndChunkLine();
  Verdict AddBody(std::uint64_t n);

  const std::size_t max_head_bytes_, max_header_lines_, max_body_bytes_;
  State state_ = State::kHead;
  std::size_t head_bytes_ = 0, head_lines_ = 0;
  // The head line read so far is a lone CR: with its LF, the blank line.
  std::size_t line_length_ = 0;
  bool lone_cr_ = false;
  std::uint64_t body_bytes_ = 0, chunk_left_ = 0;
  std::string line_;
};

}  // namespace agent::http
