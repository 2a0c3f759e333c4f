/*
 * Converts a metric value to one JSON object and back, with a quick path in each direction and the
 * common JSON code behind it. Writing copies plain text directly and leaves strings that need
 * escaping to the JSON encoder. Reading tries a single scan first and falls back to the general
 * parser when the scan does not accept the whole line, so the fallback also supplies the error
 * text.
 */
#include "agent/cache/resend_line.h"

#include <charconv>
#include <cmath>

#include "agent/model/metric_value_scan.h"
#include "common/json/decode.h"
#include "common/json/encode.h"

namespace agent::cache {
namespace {

// Puts the comma before a member rather than after it, because members are optional and the last
// one is not known in advance. `key` arrives with its quotes and colon, and `first` belongs to the
// one object being written.
void Key(std::string* out, bool* first, std::string_view key) {
  if (!*first) out->push_back(',');
  *first = false;
  out->append(key);
}

// Strings that need no escape are copied as they stand.
void AppendText(std::string* out, std::string_view s) {
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      common::json::AppendString(out, s);
      return;
    }
  }
  out->push_back('"');
  out->append(s);
  out->push_back('"');
}

void AppendInt(std::string* out, int64_t v) {
  // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room here and its error code needs no check.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}

}  // namespace

bool AppendResendLine(std::string* out, const model::MetricValue& v) {
  // Tested before the opening brace is appended, so a refused value leaves `out` as it was and the
  // caller can go on adding lines to the same buffer.
  if (!std::isfinite(v.Value)) return false;
  bool first = true;
  out->push_back('{');
  if (!v.Metric.empty()) {
    Key(out, &first, R"("Metric":)");
    AppendText(out, v.Metric);
  }
  if (!v.Endpoint.empty()) {
    Key(out, &first, R"("Endpoint":)");
    AppendText(out, v.Endpoint);
  }
  if (!v.Tags.empty()) {
    Key(out, &first, R"("Tags":)");
    AppendText(out, v.Tags);
  }
  // Negative zero compares equal to zero, so it is left out as well and reads back as plain 0.
  if (v.Value != 0) {
    Key(out, &first, R"("Value":)");
    common::json::AppendFloat(out, v.Value);
  }
  if (v.Timestamp != 0) {
    Key(out, &first, R"("Timestamp":)");
    AppendInt(out, v.Timestamp);
  }
  if (!v.MetricType.empty()) {
    Key(out, &first, R"("MetricType":)");
    AppendText(out, v.MetricType);
  }
  if (v.Frequency != 0) {
    Key(out, &first, R"("Frequency":)");
    AppendInt(out, v.Frequency);
  }
  out->push_back('}');
  return true;
}

common::Result<model::MetricValue> DecodeResendLine(std::string_view line) {
  model::MetricValue v;
  if (auto st = DecodeResendLineInto(line, &v); !st) return common::Status::Error(st.error());
  return v;
}

common::Status DecodeResendLineInto(std::string_view line, model::MetricValue* out) {
  common::json::FlatScanner scanner(line);
  // AtEnd makes text after the object count as a failed scan. The fallback then replaces the whole
  // of `*out`, so members filled in before the scan gave up do not mix with the parsed ones.
  if (model::ScanMetricValue(scanner, out) && scanner.AtEnd()) return {};
  auto general = DecodeResendLineGeneral(line);
  if (!general) return common::Status::Error(general.error());
  *out = std::move(*general);
  return {};
}

common::Result<model::MetricValue> DecodeResendLineGeneral(std::string_view line) {
  auto parsed = common::json::Parse(line);
  if (!parsed) return common::Status::Error(parsed.error());
  model::MetricValue v;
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
