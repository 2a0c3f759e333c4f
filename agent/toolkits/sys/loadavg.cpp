/*
 * Reads the three load averages: LoadAvg loads and trims the file, and ParseLoadAvg converts its
 * leading fields in order.
 */
#include "agent/toolkits/sys/loadavg.h"

#include "agent/toolkits/sys/num_parse.h"
#include "common/file/file.h"

namespace agent::toolkits::sys {

common::Result<Loadavg> ParseLoadAvg(std::string_view text) {
  Loadavg out;
  double* const dst[] = {&out.Avg1min, &out.Avg5min, &out.Avg15min};
  std::size_t pos = 0;
  for (double* d : dst) {
    // From "0.50 0.40 0.30 1/200 4242" the loop takes three numbers and never looks at the rest.
    auto v = ParseDouble(NextField(text, pos));
    if (!v) return common::Status::Error(v.error());
    *d = *v;
  }
  return out;
}

common::Result<Loadavg> LoadAvg() {
  auto text = common::file::ToString(common::file::HostPath("/proc/loadavg"));
  if (!text) return common::Status::Error(text.error());
  return ParseLoadAvg(common::file::TrimWhite(*text));
}

}  // namespace agent::toolkits::sys
