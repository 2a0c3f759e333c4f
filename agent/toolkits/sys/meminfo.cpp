#include "agent/toolkits/sys/meminfo.h"

#include "agent/toolkits/sys/num_parse.h"
#include "common/file/file.h"

namespace agent::toolkits::sys {
namespace {

uint64_t* WantedField(Mem& m, std::string_view key) {
  if (key == "Buffers:") return &m.Buffers;
  if (key == "Cached:") return &m.Cached;
  if (key == "MemTotal:") return &m.MemTotal;
  if (key == "MemFree:") return &m.MemFree;
  if (key == "MemAvailable:") return &m.MemAvailable;
  if (key == "SwapTotal:") return &m.SwapTotal;
  if (key == "SwapFree:") return &m.SwapFree;
  return nullptr;
}

}  // namespace

Mem ParseMemInfo(std::string_view text) {
  Mem m;
  common::file::LineReader reader(text);
  std::string_view line;
  while (reader.ReadLine(line)) {
    // Every wanted key starts with one of these; most lines stop here.
    const char first = line.empty() ? '\0' : line.front();
    if (first != 'B' && first != 'C' && first != 'M' && first != 'S') continue;
    std::size_t pos = 0;
    auto key = NextField(line, pos);
    uint64_t* dst = WantedField(m, key);
    if (!dst) continue;
    auto number = NextField(line, pos);
    auto unit = NextField(line, pos);
    // Exactly three fields: key, number, unit.
    if (unit.empty() || !NextField(line, pos).empty()) continue;
    auto v = ParseUint64(number);
    if (v) *dst = *v;
  }
  // Saturating: a file whose free exceeds its total must not wrap round.
  m.SwapUsed = m.SwapTotal > m.SwapFree ? m.SwapTotal - m.SwapFree : 0;
  return m;
}

common::Result<Mem> MemInfo() {
  auto text = common::file::ToString(common::file::HostPath("/proc/meminfo"));
  if (!text) return common::Status::Error(text.error());
  return ParseMemInfo(*text);
}

}  // namespace agent::toolkits::sys
