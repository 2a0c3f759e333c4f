#include "agent/cache/resend_line.h"

#include <charconv>
#include <cmath>

#include "common/json/decode.h"
#include "common/json/encode.h"

namespace agent::cache {
namespace {

void Key(std::string* out, bool* first, const char* key) {
  if (!*first) out->push_back(',');
  *first = false;
  out->push_back('"');
  out->append(key);
  out->append("\":");
}

void AppendInt(std::string* out, int64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}

}  // namespace

bool AppendResendLine(std::string* out, const funcs::MetricValue& v) {
  if (!std::isfinite(v.Value)) return false;
  bool first = true;
  out->push_back('{');
  if (!v.Metric.empty()) {
    Key(out, &first, "Metric");
    common::json::AppendString(out, v.Metric);
  }
  if (!v.Endpoint.empty()) {
    Key(out, &first, "Endpoint");
    common::json::AppendString(out, v.Endpoint);
  }
  if (!v.Tags.empty()) {
    Key(out, &first, "Tags");
    common::json::AppendString(out, v.Tags);
  }
  if (v.Value != 0) {
    Key(out, &first, "Value");
    common::json::AppendFloat(out, v.Value);
  }
  if (v.Timestamp != 0) {
    Key(out, &first, "Timestamp");
    AppendInt(out, v.Timestamp);
  }
  if (!v.MetricType.empty()) {
    Key(out, &first, "MetricType");
    common::json::AppendString(out, v.MetricType);
  }
  if (v.Frequency != 0) {
    Key(out, &first, "Frequency");
    AppendInt(out, v.Frequency);
  }
  out->push_back('}');
  return true;
}

common::Result<funcs::MetricValue> DecodeResendLine(std::string_view line) {
  auto parsed = common::json::Parse(line);
  if (!parsed) return common::Status::Error(parsed.error());
  funcs::MetricValue v;
  common::json::ObjectReader reader;
  reader.Text("Metric", &v.Metric)
      .Text("Endpoint", &v.Endpoint)
      .Text("Tags", &v.Tags)
      .Double("Value", &v.Value)
      .Int64("Timestamp", &v.Timestamp)
      .Text("MetricType", &v.MetricType)
      .Int64("Frequency", &v.Frequency);
  if (auto st = reader.Decode(*parsed); !st) return common::Status::Error(st.error());
  return v;
}

}  // namespace agent::cache
