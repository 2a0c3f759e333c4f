// Bodies of the two push routes: the decoders never fail on any input, the
// update decoder's outcome matches what it filled (a refused body fills
// nothing), a numeric list holds no null value, and every upload value passes
// through the checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/http/push_decode.h"
#include "agent/http/upload_checks.h"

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
  if (auto upload = agent::http::DecodeUploadBody(body)) {
    for (const auto& v : upload->MetricValues) {
      if (!v) std::abort();
      (void)agent::http::CheckUploadValue(*v);
    }
  }
  return 0;
}
