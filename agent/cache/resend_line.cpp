#include "agent/cache/resend_line.h"

#include <charconv>
#include <cmath>

#include "common/json/decode.h"
#include "common/json/encode.h"

namespace agent::cache {
namespace {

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
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}

}  // namespace

bool AppendResendLine(std::string* out, const model::MetricValue& v) {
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

namespace {

// Fast reader for the plain lines this agent writes: ASCII keys, strings
// without escapes or non-ASCII bytes, numbers, nothing nested. Returns false on
// anything else, and the general decoder then settles the line, so both agree.
class PlainLine {
 public:
  explicit PlainLine(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  bool Decode(model::MetricValue* v) {
    Space();
    if (!Eat('{')) return false;
    Space();
    if (Eat('}')) return End();
    for (;;) {
      std::string_view key;
      if (!String(&key)) return false;
      Space();
      if (!Eat(':')) return false;
      Space();
      if (!Member(key, v)) return false;
      Space();
      if (Eat('}')) return End();
      if (!Eat(',')) return false;
      Space();
    }
  }

 private:
  enum Field { kMetric, kEndpoint, kTags, kValue, kTimestamp, kMetricType, kFrequency, kNone };

  static Field Lookup(std::string_view key) {
    static constexpr std::string_view kNames[] = {"Metric",    "Endpoint",   "Tags",     "Value",
                                                  "Timestamp", "MetricType", "Frequency"};
    for (int i = 0; i < kNone; ++i) {
      if (key == kNames[i]) return static_cast<Field>(i);
    }
    for (int i = 0; i < kNone; ++i) {
      if (common::json::EqualFold(key, kNames[i])) return static_cast<Field>(i);
    }
    return kNone;
  }

  bool Member(std::string_view key, model::MetricValue* v) {
    switch (Lookup(key)) {
      case kMetric:
        return Text(&v->Metric);
      case kEndpoint:
        return Text(&v->Endpoint);
      case kTags:
        return Text(&v->Tags);
      case kMetricType:
        return Text(&v->MetricType);
      case kValue:
        return Number(&v->Value);
      case kTimestamp:
        return Integer(&v->Timestamp);
      case kFrequency:
        return Integer(&v->Frequency);
      case kNone:
        break;
    }
    // An unknown member: plain strings and numbers are skipped here.
    if (p_ < end_ && *p_ == '"') {
      std::string_view ignored;
      return String(&ignored);
    }
    double ignored;
    return Number(&ignored);
  }

  bool Text(std::string* out) {
    std::string_view s;
    if (!String(&s)) return false;
    out->assign(s);
    return true;
  }

  bool String(std::string_view* out) {
    if (!Eat('"')) return false;
    const char* start = p_;
    while (p_ < end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        *out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    return false;
  }

  // JSON number grammar, checked before the conversion (which is laxer).
  std::string_view NumberText(bool* integral) {
    const char* start = p_;
    *integral = true;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!Digits()) {
      return {};
    }
    if (p_ < end_ && *p_ == '.') {
      *integral = false;
      ++p_;
      if (!Digits()) return {};
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      *integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!Digits()) return {};
    }
    return std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

  bool Number(double* out) {
    bool integral;
    const std::string_view t = NumberText(&integral);
    if (t.empty()) return false;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), *out);
    return res.ec == std::errc() && res.ptr == t.data() + t.size() && std::isfinite(*out);
  }

  bool Integer(int64_t* out) {
    bool integral;
    const std::string_view t = NumberText(&integral);
    if (t.empty() || !integral) return false;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), *out);
    return res.ec == std::errc() && res.ptr == t.data() + t.size();
  }

  bool Digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }
  void Space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool Eat(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool End() {
    Space();
    return p_ == end_;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

common::Result<model::MetricValue> DecodeResendLine(std::string_view line) {
  model::MetricValue v;
  std::string err;
  if (!DecodeResendLineInto(line, &v, &err)) return common::Status::Error(std::move(err));
  return v;
}

bool DecodeResendLineInto(std::string_view line, model::MetricValue* out, std::string* err) {
  if (PlainLine(line).Decode(out)) return true;
  auto general = DecodeResendLineGeneral(line);
  if (!general) {
    *err = general.error();
    return false;
  }
  *out = std::move(*general);
  return true;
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
