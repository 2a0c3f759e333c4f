#include "agent/model/metric_value_scan.h"

#include <array>
#include <string_view>

namespace agent::model {
namespace {

using common::json::FlatScanner;

struct Field {
  std::string_view name;
  bool (*read)(FlatScanner& s, MetricValue* v);
};

// FieldOf finds a row by the name's length, so its rows follow this order.
constexpr std::array<Field, 7> kFields = {{
    {"Metric", [](FlatScanner& s, MetricValue* v) { return s.ReadString(&v->Metric); }},
    {"Endpoint", [](FlatScanner& s, MetricValue* v) { return s.ReadString(&v->Endpoint); }},
    {"Tags", [](FlatScanner& s, MetricValue* v) { return s.ReadString(&v->Tags); }},
    {"Value", [](FlatScanner& s, MetricValue* v) { return s.ReadDouble(&v->Value); }},
    {"Timestamp", [](FlatScanner& s, MetricValue* v) { return s.ReadInt64(&v->Timestamp); }},
    {"MetricType", [](FlatScanner& s, MetricValue* v) { return s.ReadString(&v->MetricType); }},
    {"Frequency", [](FlatScanner& s, MetricValue* v) { return s.ReadInt64(&v->Frequency); }},
}};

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
const Field* FieldOf(std::string_view name) {
  std::size_t row = 0;
  switch (name.size()) {
    case 6:
      row = 0;
      break;
    case 8:
      row = 1;
      break;
    case 4:
      row = 2;
      break;
    case 5:
      row = 3;
      break;
    case 9:
      row = (name[0] | 0x20) == 't' ? 4 : 6;
      break;
    case 10:
      row = 5;
      break;
    default:
      return nullptr;
  }
  const Field& field = kFields[row];
  return name == field.name || SameIgnoringCase(name, field.name) ? &field : nullptr;
}

bool ReadMember(std::string_view name, FlatScanner& s, MetricValue* v) {
  if (s.TakeNull()) return true;
  const Field* field = FieldOf(name);
  return field ? field->read(s, v) : s.SkipScalar();
}

}  // namespace

bool ScanMetricValue(FlatScanner& scanner, MetricValue* v) {
  return scanner.ReadObject([v](std::string_view name, FlatScanner& s) { return ReadMember(name, s, v); });
}

}  // namespace agent::model
