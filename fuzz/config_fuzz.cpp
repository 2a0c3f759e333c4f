// Arbitrary bytes as a configuration file: decoding must fail cleanly or
// succeed, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = agent::config::ParseConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (cfg.ok() && cfg->package.queuelen < 0) __builtin_trap();
  return 0;
}
