#include "agent/http/push/push_fast_decode.h"

#include <algorithm>
#include <memory>

#include "agent/model/metric_value_scan.h"
#include "common/json/flat_scanner.h"

namespace agent::http {
namespace {

// The list (or null) of values (or nulls) after the white space at the cursor.
bool ReadList(common::json::FlatScanner& s, std::size_t size_hint, model::MetricList* out) {
  s.SkipSpace();
  if (s.TakeNull()) return s.AtEnd();
  if (!s.Take('[')) return false;
  s.SkipSpace();
  if (s.Take(']')) return s.AtEnd();
  out->reserve(size_hint);
  for (;;) {
    auto v = std::make_shared<model::MetricValue>();
    if (!s.TakeNull() && !model::ScanMetricValue(s, v.get())) return false;
    out->push_back(std::move(v));
    s.SkipSpace();
    if (s.Take(']')) return s.AtEnd();
    if (!s.Take(',')) return false;
    s.SkipSpace();
  }
}

}  // namespace

std::optional<model::MetricList> DecodeNumericPushFast(std::string_view body) {
  common::json::FlatScanner scanner(body);
  // A value takes at least a few dozen bytes: room for most lists at once.
  const std::size_t size_hint = std::min<std::size_t>(body.size() / 48 + 1, 4096);
  model::MetricList out;
  if (!ReadList(scanner, size_hint, &out)) return std::nullopt;
  return out;
}

}  // namespace agent::http
