// A request stream as the listeners see it, fed to the bounds in pieces: the
// verdict must not depend on how the stream is cut (a peer chooses the cut),
// and a byte-by-byte reading is the reference. Small limits, so the fuzzer
// reaches every edge of the head, chunk framing and body counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/http/server/request_bounds.h"

namespace {

using agent::http::RequestBounds;

constexpr std::size_t kHead = 256, kLines = 8, kBody = 512;

struct Reading {
  RequestBounds::Verdict verdict = RequestBounds::Verdict::kOk;
  std::size_t at = 0;  // end of the piece that turned the verdict
};

// The library parses the head itself and then says how the body is framed;
// here the head ends at the first blank line, as it does for the library.
std::size_t HeadEnd(std::string_view s) {
  const auto crlf = s.find("\r\n\r\n");
  return crlf == std::string_view::npos ? s.size() : crlf + 4;
}

// Feeds `s` in pieces whose lengths come from `cuts` (cycled; 0 means one byte).
Reading Feed(std::string_view s, RequestBounds::Body body, std::string_view cuts) {
  RequestBounds b(kHead, kLines, kBody);
  b.StartHead();
  const std::size_t head_end = HeadEnd(s);
  std::size_t pos = 0, k = 0;
  while (pos < s.size()) {
    std::size_t n = cuts.empty() ? 1 : static_cast<unsigned char>(cuts[k++ % cuts.size()]) % 64 + 1;
    // The library never reads past the head before it has parsed it.
    if (pos < head_end) n = std::min(n, head_end - pos);
    n = std::min(n, s.size() - pos);
    const auto v = b.Take(s.data() + pos, n);
    pos += n;
    if (v != RequestBounds::Verdict::kOk) return {v, pos};
    if (pos == head_end) b.StartBody(body);
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto body = static_cast<RequestBounds::Body>(data[0] % 3);
  const std::size_t cut_len = data[1] % 16;
  if (size < 2 + cut_len) return 0;
  const std::string_view cuts(reinterpret_cast<const char*>(data) + 2, cut_len);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2 + cut_len, size - 2 - cut_len);

  const Reading fine = Feed(stream, body, {});
  const Reading coarse = Feed(stream, body, cuts);
  if (fine.verdict != coarse.verdict) std::abort();
  // The byte that turned the byte-by-byte reading lies in the piece that
  // turned the other one.
  if (fine.verdict != RequestBounds::Verdict::kOk && (fine.at > coarse.at || coarse.at - fine.at >= 64)) std::abort();
  return 0;
}
