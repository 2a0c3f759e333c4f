// Resend file lines: the fast reader and the general JSON reader must agree on
// every input, and a decoded value must survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/cache/resend_line.h"

namespace {
std::string Line(const agent::model::MetricValue& v) {
  std::string out;
  agent::cache::AppendResendLine(&out, v);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto fast = agent::cache::DecodeResendLine(line);
  const auto general = agent::cache::DecodeResendLineGeneral(line);
  if (fast.ok() != general.ok()) std::abort();
  if (!fast.ok()) return 0;
  const std::string written = Line(*fast);
  if (written != Line(*general)) std::abort();
  const auto again = agent::cache::DecodeResendLine(written);
  if (!again.ok() || Line(*again) != written) std::abort();
  return 0;
}
