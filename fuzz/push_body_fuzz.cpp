// Bodies of the update route: the decoder never fails on any input, its
// outcome matches what it filled (a refused body fills nothing), and a
// numeric list holds no null value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/http/push_decode.h"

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
  return 0;
}
