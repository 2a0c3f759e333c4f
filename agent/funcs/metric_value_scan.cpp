#include "agent/funcs/metric_value_scan.h"

#include <array>
#include <string_view>

namespace agent::funcs {
namespace {

enum class Field { kMetric, kEndpoint, kTags, kValue, kTimestamp, kMetricType, kFrequency, kUnknown };

constexpr std::array<std::string_view, 7> kFieldNames = {"Metric",    "Endpoint",   "Tags",     "Value",
                                                         "Timestamp", "MetricType", "Frequency"};

// Names reach here only as printable ASCII, so folding ASCII letters agrees
// with common::json::EqualFold without its two folded copies per name.
bool SameIgnoringCase(std::string_view name, std::string_view field) {
  for (std::size_t j = 0; j < name.size(); ++j) {
    char c = name[j];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char f = field[j];
    if (f >= 'A' && f <= 'Z') f = static_cast<char>(f - 'A' + 'a');
    if (c != f) return false;
  }
  return true;
}

// The field names differ in more than letter case, so one case-blind pass
// finds what an exact pass first would. Only "Timestamp" and "Frequency"
// share a length.
Field FieldOf(std::string_view name) {
  std::size_t candidate = 0;
  switch (name.size()) {
    case 6:
      candidate = 0;
      break;
    case 8:
      candidate = 1;
      break;
    case 4:
      candidate = 2;
      break;
    case 5:
      candidate = 3;
      break;
    case 9:
      candidate = (name[0] | 0x20) == 't' ? 4 : 6;
      break;
    case 10:
      candidate = 5;
      break;
    default:
      return Field::kUnknown;
  }
  const std::string_view field = kFieldNames[candidate];
  return name == field || SameIgnoringCase(name, field) ? static_cast<Field>(candidate) : Field::kUnknown;
}

bool ReadMember(std::string_view name, common::json::FlatScanner& s, MetricValue* v) {
  if (s.TakeNull()) return true;
  switch (FieldOf(name)) {
    case Field::kMetric:
      return s.ReadString(&v->Metric);
    case Field::kEndpoint:
      return s.ReadString(&v->Endpoint);
    case Field::kTags:
      return s.ReadString(&v->Tags);
    case Field::kMetricType:
      return s.ReadString(&v->MetricType);
    case Field::kValue:
      return s.ReadDouble(&v->Value);
    case Field::kTimestamp:
      return s.ReadInt64(&v->Timestamp);
    case Field::kFrequency:
      return s.ReadInt64(&v->Frequency);
    case Field::kUnknown:
      break;
  }
  return s.SkipScalar();
}

}  // namespace

bool ScanMetricValue(common::json::FlatScanner& scanner, MetricValue* v) {
  return scanner.ReadObject(
      [v](std::string_view name, common::json::FlatScanner& s) { return ReadMember(name, s, v); });
}

}  // namespace agent::funcs
