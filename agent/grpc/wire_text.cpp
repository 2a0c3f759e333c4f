#include "agent/grpc/wire_text.h"

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include <charconv>
#include <cmath>

#include "common/json/encode.h"
#include "skywatch3.pb.h"

namespace agent::grpc {
namespace {

// Text-format string: quotes, backslash and control bytes escaped; UTF-8 kept as it is.
bool needsEscape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '"' || c == '\\'; }

void appendQuoted(std::string* out, const std::string& s) {
  out->push_back('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end && !needsEscape(static_cast<unsigned char>(*p))) ++p;
    out->append(run, p);
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default: {
        const char oct[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
        out->append(oct, 4);
      }
    }
  }
  out->push_back('"');
}

void textField(std::string* out, const char* name, const std::string& v) {
  if (v.empty()) return;
  if (!out->empty() && out->back() != '{' && out->back() != ' ') out->push_back(' ');
  out->append(name).append(": ");
  appendQuoted(out, v);
}

void textField(std::string* out, const char* name, int64_t v) {
  if (v == 0) return;
  if (!out->empty() && out->back() != '{' && out->back() != ' ') out->push_back(' ');
  out->append(name).append(": ");
  char buf[24];
  out->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void textField(std::string* out, const char* name, double v) {
  if (v == 0 && !std::signbit(v)) return;
  if (!out->empty() && out->back() != '{' && out->back() != ' ') out->push_back(' ');
  out->append(name).append(": ");
  if (std::isnan(v)) {
    out->append("nan");
  } else if (std::isinf(v)) {
    out->append(v < 0 ? "-inf" : "inf");
  } else {
    common::json::AppendFloat(out, v);
  }
}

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

}  // namespace

void appendTransferRequestText(std::string* out, const skywatch3::TransferRequest& req) {
  out->reserve(out->size() + 64 + static_cast<size_t>(req.metricvalues_size()) * 160);
  textField(out, "SessionId", req.sessionid());
  textField(out, "Ip", req.ip());
  for (const auto& m : req.metricvalues()) {
    if (!out->empty() && out->back() != ' ') out->push_back(' ');
    out->append("MetricValues { ");
    textField(out, "Metric", m.metric());
    textField(out, "Endpoint", m.endpoint());
    textField(out, "Tags", m.tags());
    textField(out, "Value", m.value());
    textField(out, "Timestamp", static_cast<int64_t>(m.timestamp()));
    textField(out, "MetricType", m.metrictype());
    textField(out, "Frequency", static_cast<int64_t>(m.frequency()));
    out->append(out->back() == ' ' ? "}" : " }");
  }
}

std::string transferRequestText(const skywatch3::TransferRequest& req) {
  std::string out;
  appendTransferRequestText(&out, req);
  return out;
}

std::string formatTransferStringRequest(const skywatch3::TransferStringRequest& req) {
  std::string out = "{\"sessionid\":";
  common::json::AppendString(&out, req.sessionid());
  out.append(",\"ip\":");
  common::json::AppendString(&out, req.ip());
  out.append(",\"metricvalues\":[");
  bool first = true;
  for (const auto& m : req.metricvalues()) {
    out.append(first ? "{\"metric\":" : ",{\"metric\":");
    first = false;
    common::json::AppendString(&out, m.metric());
    out.append(",\"endpoint\":");
    common::json::AppendString(&out, m.endpoint());
    out.append(",\"tags\":");
    common::json::AppendString(&out, m.tags());
    out.append(",\"value\":");
    common::json::AppendString(&out, m.value());
    fmt::format_to(std::back_inserter(out), ",\"timestamp\":{}}}", m.timestamp());
  }
  out.append("]}");
  return out;
}

std::string transferResponseJson(const skywatch3::TransferResponse& resp) { return responseJson(resp); }
std::string transferResponseJson(const skywatch3::TransferStringResponse& resp) { return responseJson(resp); }

std::string heartbeatRequestJson(const skywatch3::HeartbeatAliveRequest& req) {
  std::string out = "{";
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
