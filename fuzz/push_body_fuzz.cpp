// Bodies of the two push routes: the decoders never fail on any input, the
// update decoder's outcome matches what it filled (a refused body fills
// nothing), a numeric list holds no null value, every upload value passes
// through the checks, and the single-pass update reader fills exactly what the
// two-stage one does whenever it takes a body.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/http/push/push_decode.h"
#include "agent/http/push/push_fast_decode.h"
#include "agent/http/push/upload_checks.h"

namespace {

bool SameValue(const agent::model::MetricValue& a, const agent::model::MetricValue& b) {
  return a.Metric == b.Metric && a.Endpoint == b.Endpoint && a.Tags == b.Tags &&
         std::bit_cast<uint64_t>(a.Value) == std::bit_cast<uint64_t>(b.Value) && a.Timestamp == b.Timestamp &&
         a.MetricType == b.MetricType && a.Frequency == b.Frequency;
}

bool SameNumeric(const agent::model::MetricList& a, const agent::model::MetricList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameValue(*a[i], *b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Outcome = agent::http::PushBody::Outcome;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)agent::http::IsValidUtf8(body);
  const agent::http::PushBody got = agent::http::DecodePushBody(body);
  switch (got.outcome) {
    case Outcome::kNumeric:
      if (!got.text.empty()) std::abort();
      for (const auto& v : got.numeric) {
        if (!v) std::abort();
      }
      break;
    case Outcome::kText:
      if (!got.numeric.empty()) std::abort();
      break;
    case Outcome::kBadType:
    case Outcome::kMixedValues:
      if (!got.numeric.empty() || !got.text.empty()) std::abort();
      break;
  }
  const agent::http::PushBody two_stage = agent::http::DecodePushBodyTwoStage(body);
  if (two_stage.outcome != got.outcome || !SameNumeric(two_stage.numeric, got.numeric) ||
      two_stage.text.size() != got.text.size()) {
    std::abort();
  }
  if (auto fast = agent::http::DecodeNumericPushFast(body)) {
    if (two_stage.outcome != Outcome::kNumeric || !SameNumeric(*fast, two_stage.numeric)) std::abort();
  }
  if (auto upload = agent::http::DecodeUploadBody(body)) {
    for (const auto& v : upload->MetricValues) {
      if (!v) std::abort();
      (void)agent::http::CheckUploadValue(*v);
    }
  }
  return 0;
}
