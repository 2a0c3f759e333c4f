/*
 * Turns the wire messages and a call's status into one-line text for the log. The numeric request
 * goes through TextWriter, which writes without bounds checks into space that WriteInto has sized
 * with TextWriter::Bound and trims afterwards; the other messages become JSON by plain appends.
 * Both request forms write one value at a time and, once the text passes max, cut back to the last
 * value that fitted and add how many were left out.
 */
#include "agent/grpc/wire_text.h"

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/json/encode.h"
#include "skywatch3.pb.h"

namespace agent::grpc {
namespace {

// Text-format string: quotes, backslash and control bytes escaped; UTF-8 kept as it is.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t[0x7f] = t['"'] = t['\\'] = true;
  return t;
}();
// The parameter is unsigned so that bytes from 0x80 up index the upper half of the table; as a
// plain char they could be negative.
bool needsEscape(unsigned char c) { return kNeedsEscape[c]; }

template <typename Resp>
std::string responseJson(const Resp& r) {
  std::string out =
      fmt::format("{{\"Total\":{},\"Invalid\":{},\"Latency\":{},\"Message\":", r.total(), r.invalid(), r.latency());
  common::json::AppendString(&out, r.message());
  out.append(",\"SessionId\":");
  common::json::AppendString(&out, r.sessionid());
  out.push_back('}');
  return out;
}

// Writes the text form into space reserved beforehand: the value records make
// up nearly all of a batch's request line, and appending them piece by piece
// to the string cost more than the whole call to the server.
class TextWriter {
 public:
  // `sep`: the first item written needs a blank before it.
  TextWriter(char* p, bool sep) : p_(p), sep_(sep) {}
  char* end() const { return p_; }

  // The most a piece with these strings can take: fixed text, numbers, and
  // every string byte escaped as a 4-byte octal.
  template <typename... S>
  static size_t Bound(const S&... strings) {
    // A full record has 97 bytes of names, quotes and punctuation and at most 64 + 24 + 24 for its
    // three numbers, 209 in all, so 256 covers it. A field added to Record has to fit in what
    // remains, since nothing checks for the end of the space.
    return 256 + 4 * (strings.size() + ... + 0);
  }

  void Record(const skywatch3::TransferRequest::MetricValue& m) {
    Name("MetricValues");
    Lit(" {");
    Text("Metric", m.metric());
    Text("Endpoint", m.endpoint());
    Text("Tags", m.tags());
    // Minus zero compares equal to 0 but is not the default value, hence the sign test. NaN
    // differs from 0 and so is written too.
    if (m.value() != 0 || std::signbit(m.value())) Double("Value", m.value());
    Int("Timestamp", m.timestamp());
    Text("MetricType", m.metrictype());
    Int("Frequency", m.frequency());
    Lit(" }");
  }

  void Text(std::string_view name, const std::string& v) {
    if (v.empty()) return;
    Field(name);
    *p_++ = '"';
    const char* q = v.data();
    const char* const end = q + v.size();
    // Each stretch of plain bytes is copied in one go and only the byte that ended it is escaped,
    // so text without special bytes takes a single copy.
    while (q < end) {
      const char* run = q;
      while (q < end && !needsEscape(static_cast<unsigned char>(*q))) ++q;
      std::memcpy(p_, run, static_cast<size_t>(q - run));
      p_ += q - run;
      if (q == end) break;
      Escape(static_cast<unsigned char>(*q++));
    }
    *p_++ = '"';
  }

 private:
  void Lit(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  // The name, after a blank unless it opens the text.
  void Name(std::string_view name) {
    if (sep_) *p_++ = ' ';
    sep_ = true;
    Lit(name);
  }
  void Field(std::string_view name) {
    Name(name);
    Lit(": ");
  }
  void Int(std::string_view name, int64_t v) {
    if (v == 0) return;
    Field(name);
    // The longest int64_t takes 20 characters with its sign, so 24 is enough and the error result
    // need not be looked at.
    p_ = std::to_chars(p_, p_ + 24, v).ptr;
  }
  void Double(std::string_view name, double v) {
    Field(name);
    if (std::isnan(v)) {
      Lit("nan");
    } else if (std::isinf(v)) {
      Lit(v < 0 ? "-inf" : "inf");
    } else {
      // As the JSON float rule: plain between 1e-6 and 1e21, exponent outside.
      const double a = std::fabs(v);
      // Zero lies below 1e-6 but stays plain. Without a precision to_chars gives the shortest
      // digits that read back as the same double: 0.5 stays 0.5, and 1e21 becomes 1e+21.
      const auto fmt = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific : std::chars_format::fixed;
      p_ = std::to_chars(p_, p_ + 64, v, fmt).ptr;
    }
  }
  void Escape(unsigned char c) {
    *p_++ = '\\';
    switch (c) {
      case '"':
        *p_++ = '"';
        break;
      case '\\':
        *p_++ = '\\';
        break;
      case '\n':
        *p_++ = 'n';
        break;
      case '\r':
        *p_++ = 'r';
        break;
      case '\t':
        *p_++ = 't';
        break;
      // Three octal digits even for small values, so that a digit following in the text is not
      // taken as part of the escape: 0x1f gives \037 and 0x7f gives \177.
      default:
        *p_++ = static_cast<char>('0' + (c >> 6));
        *p_++ = static_cast<char>('0' + ((c >> 3) & 7));
        *p_++ = static_cast<char>('0' + (c & 7));
    }
  }

  char* p_;
  bool sep_;
};

// Appends up to `bound` bytes written by `write`, then trims to what it wrote.
template <typename F>
void WriteInto(std::string* out, size_t bound, F&& write) {
  const size_t at = out->size();
  // Looked up before the resize, after which the byte in front of the new space is no longer the
  // last one.
  const bool sep = at > 0 && (*out)[at - 1] != ' ';
  out->resize(at + bound);
  // The pointer is taken after the resize, which may move the string's storage.
  TextWriter w(out->data() + at, sep);
  write(w);
  // If nothing was written, end() is still the starting point and the string returns to its old
  // length.
  out->resize(static_cast<size_t>(w.end() - out->data()));
}

void AppendNotShown(std::string* out, int left) {
  fmt::format_to(std::back_inserter(*out), " ({} more values not shown)", left);
}

}  // namespace

void appendTransferRequestText(std::string* out, const skywatch3::TransferRequest& req, size_t max) {
  // A first guess only: 64 bytes for the head and 200 for each value, so ten values on an empty
  // string ask for 2064. The cap below keeps a huge batch from reserving far past max; longer text
  // still grows the string.
  const size_t guess = out->size() + 64 + static_cast<size_t>(req.metricvalues_size()) * 200;
  out->reserve(std::min(guess, max + 256));
  WriteInto(out, TextWriter::Bound(req.sessionid(), req.ip()), [&](TextWriter& w) {
    w.Text("SessionId", req.sessionid());
    w.Text("Ip", req.ip());
  });
  const int n = req.metricvalues_size();
  for (int i = 0; i < n; ++i) {
    const auto& m = req.metricvalues(i);
    const size_t before = out->size();
    WriteInto(out, TextWriter::Bound(m.metric(), m.endpoint(), m.tags(), m.metrictype()),
              [&](TextWriter& w) { w.Record(m); });
    if (out->size() > max) {
      // The size is known only once the escapes are written, so the record is measured afterwards
      // and removed whole, with its leading blank. If the value at i = 7 of 10 is the one too
      // many, the note says 3. The note itself comes on top of max.
      out->resize(before);
      AppendNotShown(out, n - i);
      return;
    }
  }
}

std::string transferRequestText(const skywatch3::TransferRequest& req, size_t max) {
  std::string out;
  appendTransferRequestText(&out, req, max);
  return out;
}

std::string formatTransferStringRequest(const skywatch3::TransferStringRequest& req, size_t max) {
  std::string out = "{\"sessionid\":";
  common::json::AppendString(&out, req.sessionid());
  out.append(",\"ip\":");
  common::json::AppendString(&out, req.ip());
  out.append(",\"metricvalues\":[");
  const int n = req.metricvalues_size();
  for (int i = 0; i < n; ++i) {
    const auto& m = req.metricvalues(i);
    // Taken ahead of the comma, so cutting back to it leaves an array that can be closed as it
    // stands.
    const size_t before = out.size();
    out.append(i == 0 ? "{\"metric\":" : ",{\"metric\":");
    common::json::AppendString(&out, m.metric());
    out.append(",\"endpoint\":");
    common::json::AppendString(&out, m.endpoint());
    out.append(",\"tags\":");
    common::json::AppendString(&out, m.tags());
    out.append(",\"value\":");
    common::json::AppendString(&out, m.value());
    // The closing braces in the format are the end of the number's placeholder and an escaped pair
    // that prints the record's one brace.
    fmt::format_to(std::back_inserter(out), ",\"timestamp\":{}}}", m.timestamp());
    // Room is left for the closing "]}".
    if (out.size() + 2 > max) {
      out.resize(before);
      out.append("]}");
      AppendNotShown(&out, n - i);
      return out;
    }
  }
  out.append("]}");
  return out;
}

std::string transferResponseJson(const skywatch3::TransferResponse& resp) { return responseJson(resp); }
std::string transferResponseJson(const skywatch3::TransferStringResponse& resp) { return responseJson(resp); }

std::string heartbeatRequestJson(const skywatch3::HeartbeatAliveRequest& req) {
  std::string out = "{";
  // The text is just the opening brace until a member is written, so a length above 1 means a
  // comma is due. With every member at its default the result is {}.
  auto sep = [&out] {
    if (out.size() > 1) out.push_back(',');
  };
  if (!req.ip().empty()) {
    out.append("\"Ip\":");
    common::json::AppendString(&out, req.ip());
  }
  if (!req.sessionid().empty()) {
    sep();
    out.append("\"SessionId\":");
    common::json::AppendString(&out, req.sessionid());
  }
  if (req.timestamp() != 0) {
    sep();
    fmt::format_to(std::back_inserter(out), "\"TimeStamp\":{}", req.timestamp());
  }
  if (req.count() != 0) {
    sep();
    fmt::format_to(std::back_inserter(out), "\"Count\":{}", req.count());
  }
  out.push_back('}');
  return out;
}

std::string heartbeatResponseJson(const skywatch3::HeartbeatAliveResponse& resp) {
  std::string out = "{\"Ip\":";
  common::json::AppendString(&out, resp.ip());
  fmt::format_to(std::back_inserter(out), ",\"Count\":{},\"TimeStamp\":{}}}", resp.count(), resp.timestamp());
  return out;
}

std::string statusText(const ::grpc::Status& status) {
  // Indexed by the numeric gRPC status code, from 0 for OK to 16 for Unauthenticated, so the order
  // must stay: 4 gives DeadlineExceeded. A code outside that range is printed as a number, such as
  // Code(17).
  static const char* const kNames[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  const int code = static_cast<int>(status.error_code());
  const std::string name = code >= 0 && code <= 16 ? kNames[code] : fmt::format("Code({})", code);
  return fmt::format("rpc error: code = {} desc = {}", name, status.error_message());
}

}  // namespace agent::grpc
