/*
 * Checks one uploaded value field by field and returns the code and message of the first rule it
 * breaks. The order of the tests therefore decides which code a value with several faults gets.
 */
#include "agent/http/push/upload_checks.h"

namespace agent::http {

bool ValidUploadMetric(std::string_view metric) {
  int separators = 0;
  // "cpu.idle_pct" has two separators and passes; "cpu.idle" has one and fails; "cpu..idle" fails
  // at the second dot. A trailing separator leaves this flag set and fails at the end.
  bool after_separator = true;  // nothing yet: a separator may not come first
  for (const char c : metric) {
    if (c == '.' || c == '_') {
      if (after_separator) return false;
      ++separators;
      after_separator = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      after_separator = false;
    } else {
      return false;
    }
  }
  return !after_separator && separators >= 2;
}

bool ValidUploadTags(std::string_view tags) {
  if (tags.empty()) return true;
  if (tags.find(':') != std::string_view::npos) return false;
  const auto eq = tags.find('=');
  // Only the first "=" is examined: "a=b=c" passes, "=b" and "a=" do not.
  return eq != std::string_view::npos && eq != 0 && eq != tags.size() - 1;
}

UploadRefusal CheckUploadValue(const model::MetricValue& v) {
  if (v.Metric.empty() || v.Endpoint.empty()) return {110103, "metric or endpoint is null"};
  if (v.Endpoint.find_first_of("\n|") != std::string::npos) {
    return {110110, "Endpoint contains invalid character, /n or |"};
  }
  if (!ValidUploadMetric(v.Metric)) return {110111, "metric invalid"};
  if (v.Timestamp <= 0) return {110112, "timestamp invalid, less than or equal zero"};
  if (!ValidUploadTags(v.Tags)) return {110113, "tags invalid, not in a=b format"};
  return {};
}

}  // namespace agent::http
