// Kernel-log readers on arbitrary bytes: a syslog line and a kernel log-device
// record. A parsed line's message is a piece of the line; a parsed record's
// message is the record's text up to its first line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/klog/klog_line.h"
#include "agent/klog/kmsg_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto line = agent::klog::analysisKlogString(input)) {
    if (line->facility != "kernel" || input.find(line->message) == std::string_view::npos) std::abort();
  }
  if (auto record = agent::klog::ParseKmsgRecord(input, 1797336982)) {
    const size_t semi = input.find(';');
    const std::string_view text = input.substr(semi + 1);
    if (record->message != text.substr(0, text.find('\n')) || record->timeStamp < 1797336982) std::abort();
  }
  return 0;
}
