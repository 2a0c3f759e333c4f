// Bounds that keep one peer from exhausting a listener: its memory, its
// connection places and its threads' time.
#pragma once

#include <chrono>
#include <cstddef>

namespace agent::http {

// Request line, headers and body must all be read within this time.
inline constexpr std::chrono::seconds kRequestDeadline{30};
// A new connection that sends nothing within this time is closed unanswered.
inline constexpr std::chrono::seconds kFirstByteWait{5};
inline constexpr std::size_t kMaxConnections = 64;
// Request line and header lines together; more is answered 431.
inline constexpr std::size_t kMaxHeadBytes = 64u << 10;
inline constexpr std::size_t kMaxHeaderLines = 100;
// A body, stated or chunked, over this is answered 413.
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;

struct ServerLimits {
  std::chrono::milliseconds request_deadline = kRequestDeadline;
  std::chrono::milliseconds first_byte_wait = kFirstByteWait;
  // Connections served at once; when all are taken, the one idle longest
  // between requests is closed for a new one.
  std::size_t max_connections = kMaxConnections;
  std::size_t max_head_bytes = kMaxHeadBytes;
  std::size_t max_header_lines = kMaxHeaderLines;
  std::size_t max_body_bytes = kMaxBodyBytes;
};

}  // namespace agent::http
