// Kernel text files on arbitrary bytes: the first byte picks the parser ('0'
// to '9', so seed files stay readable), the rest is the file. Beyond not
// crashing, a number a parser accepts must read back the same, and the field
// splitter gives non-empty fields without blanks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/config.h"
#include "agent/toolkits/sys/cpu_stat.h"
#include "agent/toolkits/sys/disk_stats.h"
#include "agent/toolkits/sys/file_nr.h"
#include "agent/toolkits/sys/loadavg.h"
#include "agent/toolkits/sys/meminfo.h"
#include "agent/toolkits/sys/mounts.h"
#include "agent/toolkits/sys/net_dev.h"
#include "agent/toolkits/sys/num_parse.h"
#include "agent/toolkits/sys/proc_fields.h"
#include "agent/toolkits/sys/proc_list.h"
#include "fuzz/quiet_log.h"

namespace sys = agent::toolkits::sys;

namespace {

void Numbers(std::string_view text) {
  if (const auto v = sys::ParseUint64(text)) {
    const auto again = sys::ParseUint64(std::to_string(*v));
    if (!again || *again != *v) std::abort();
  }
  (void)sys::ParseDouble(text);
  std::size_t pos = 0;
  for (std::string_view f = sys::NextField(text, pos); !f.empty(); f = sys::NextField(text, pos)) {
    if (f.find_first_of(" \t\n") != std::string_view::npos || pos > text.size()) std::abort();
  }
}

void DiskStats(std::string_view text) {
  static const char* const kReleases[] = {"3.10.0-1160.el7.x86_64", "4.19.0-27-amd64", "6.1.0-28-amd64", "x"};
  std::vector<sys::DiskStats> out;
  for (const char* release : kReleases) {
    if (!sys::ParseDiskStats(text, release, common::SysTime{}, out)) continue;
    for (const auto& d : out) {
      if (d.Device.empty()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned which = static_cast<uint8_t>(data[0] - '0') % 10;
  switch (which) {
    case 0:
      (void)sys::ParseProcStat(text);
      break;
    case 1:
      (void)sys::ParseMemInfo(text);
      break;
    case 2:
      (void)sys::ParseLoadAvg(text);
      break;
    case 3:
    case 4:
      // Mode 0 gives the first line's fields (none for a blank line); mode 1
      // only ever the four fields of the line it looked for.
      if (const auto fields = sys::ParseOpenFileStat(text, which == 3 ? 0 : 1)) {
        if (which == 4 && fields->size() != 4) std::abort();
      }
      break;
    case 5:
      DiskStats(text);
      break;
    case 6: {
      std::vector<sys::NetIf> out;
      sys::ParseNetDev(text, {}, common::SysTime{}, [](std::string_view) { return int64_t{1000}; }, out);
      sys::ParseNetDev(text, {"eth", "en"}, common::SysTime{}, [](std::string_view) { return int64_t{0}; }, out);
      break;
    }
    case 7: {
      const agent::config::FileSysFilter filter;
      (void)sys::ParseMountPoints(text, filter);
      break;
    }
    case 8:
      Numbers(text);
      break;
    case 9: {
      sys::StatFields stat;
      (void)sys::ParseStat(text, stat);
      sys::StatusFields status;
      (void)sys::ParseStatus(text, status);
      (void)sys::PrintableText(text);
      break;
    }
  }
  return 0;
}
