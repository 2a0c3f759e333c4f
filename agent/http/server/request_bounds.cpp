#include "agent/http/server/request_bounds.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace agent::http {
namespace {

// A chunk-size line with its extensions, or the line after a chunk's data;
// the library would grow its line buffer without end.
constexpr std::size_t kMaxChunkLine = 1024;

}  // namespace

RequestBounds::RequestBounds(std::size_t max_head_bytes, std::size_t max_header_lines, std::size_t max_body_bytes)
    : max_head_bytes_(max_head_bytes), max_header_lines_(max_header_lines), max_body_bytes_(max_body_bytes) {}

void RequestBounds::StartHead() {
  state_ = State::kHead;
  head_bytes_ = head_lines_ = line_length_ = 0;
  lone_cr_ = false;
}

void RequestBounds::StartBody(Body body) {
  body_bytes_ = chunk_left_ = 0;
  line_.clear();
  switch (body) {
    case Body::kStated:
      // The library holds a stated length against the same limit itself.
      state_ = State::kStated;
      break;
    case Body::kChunked:
      state_ = State::kSizeLine;
      break;
    case Body::kToClose:
      state_ = State::kRaw;
      break;
  }
}

RequestBounds::Verdict RequestBounds::Take(const char* p, std::size_t n) {
  if (state_ == State::kHead) return TakeHead(p, n);
  while (n > 0) {
    switch (state_) {
      case State::kHead:
      case State::kStated:
        return Verdict::kOk;
      case State::kRaw:
        // A body read to the connection's end, or bytes past a chunked body
        // the library no longer parses as one: counted as they come.
        return AddBody(n);
      case State::kData: {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, n));
        chunk_left_ -= take;
        p += take;
        n -= take;
        if (chunk_left_ == 0) state_ = State::kDataEnd;
        break;
      }
      case State::kSizeLine:
      case State::kDataEnd:
      case State::kTrailer: {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
        const std::size_t take = lf ? static_cast<std::size_t>(lf - p) + 1 : n;
        if (line_.size() + take > kMaxChunkLine) return Verdict::kBodyTooLarge;
        line_.append(p, take);
        p += take;
        n -= take;
        if (lf) {
          if (const auto v = EndChunkLine(); v != Verdict::kOk) return v;
          line_.clear();
        }
        break;
      }
    }
  }
  return Verdict::kOk;
}

RequestBounds::Verdict RequestBounds::TakeHead(const char* p, std::size_t n) {
  for (const char* end = p + n; p < end; ++p) {
    if (++head_bytes_ > max_head_bytes_) return Verdict::kHeadTooLarge;
    if (*p != '\n') {
      ++line_length_;
      lone_cr_ = line_length_ == 1 && *p == '\r';
      continue;
    }
    // The request line and each header line count; the blank line that ends
    // the head does not.
    if (!lone_cr_ && ++head_lines_ > 1 + max_header_lines_) return Verdict::kHeadTooLarge;
    line_length_ = 0;
    lone_cr_ = false;
  }
  return Verdict::kOk;
}

RequestBounds::Verdict RequestBounds::EndChunkLine() {
  switch (state_) {
    case State::kSizeLine: {
      // Read as the library reads it, which stops at the first byte that is
      // not a hexadecimal digit (extensions follow a ';').
      char* end = nullptr;
      const unsigned long size = std::strtoul(line_.c_str(), &end, 16);
      if (end == line_.c_str() || size == ULONG_MAX) {
        state_ = State::kRaw;  // the library gives up on the body here
      } else if (size == 0) {
        state_ = State::kTrailer;
      } else {
        state_ = State::kData;
        chunk_left_ = size;
        // Refused on the announcement, before any of the chunk is read.
        return AddBody(size);
      }
      return Verdict::kOk;
    }
    case State::kDataEnd:
      // Anything but an empty line ends the body for the library.
      state_ = line_ == "\r\n" ? State::kSizeLine : State::kRaw;
      return Verdict::kOk;
    default:
      state_ = State::kRaw;  // the library reads one line after the last chunk
      return Verdict::kOk;
  }
}

RequestBounds::Verdict RequestBounds::AddBody(std::uint64_t n) {
  body_bytes_ = n > max_body_bytes_ ? static_cast<std::uint64_t>(max_body_bytes_) + 1 : body_bytes_ + n;
  return body_bytes_ > max_body_bytes_ ? Verdict::kBodyTooLarge : Verdict::kOk;
}

}  // namespace agent::http
