// Plugin script output: both decoders on any bytes. A numeric list counts at
// least the values it gives back, and holds no null value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/plugins/plugin_run.h"
#include "fuzz/quiet_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view out(reinterpret_cast<const char*>(data), size);
  int64_t decoded = -1;
  if (const auto values = agent::plugins::DecodeNumericValues(out, &decoded)) {
    if (decoded < static_cast<int64_t>(values->size())) std::abort();
    for (const auto& v : *values) {
      if (!v) std::abort();
    }
  }
  (void)agent::plugins::DecodeTextValues(out);
  return 0;
}
