/*
 * Reports the number of open file handles against the lower of two limits. Three figures are read
 * in turn through ReadFigure, and the first that fails ends the pass with an absent result. Gauges
 * are set only when all three are known, so a failed pass leaves them unchanged.
 */
#include "agent/funcs/open_file_num.h"

#include <algorithm>
#include <string>
#include <vector>

#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/file_nr.h"
#include "agent/toolkits/sys/num_parse.h"
#include "corvane/log/log.h"

namespace agent::funcs {
namespace {

namespace sys = agent::toolkits::sys;

// One figure from field `index` of the file's selected line; a missing field
// fails like an unparsable one. Each failure is logged with its own text.
std::optional<double> ReadFigure(const std::string& path, int mode, std::size_t index, const char* read_failed,
                                 const char* parse_failed) {
  auto fields = sys::getSysOpenFileStat(path, mode);
  if (!fields) {
    // Both message arguments are used as format strings, so each needs exactly one %s for the
    // error.
    corvane::log::ERRORF(read_failed, fields.error());
    return std::nullopt;
  }
  // A missing field is passed on as an empty view. Otherwise the view points into `fields`, which
  // has to outlive the parsing.
  auto v = sys::ParseDouble(index < fields->size() ? std::string_view((*fields)[index]) : std::string_view());
  if (!v) {
    corvane::log::ERRORF(parse_failed, v.error());
    return std::nullopt;
  }
  return *v;
}

}  // namespace

CollectResult OpenFileNum() {
  auto used = ReadFigure("/proc/sys/fs/file-nr", 0, 0, "[funcs][OpenFileNum] read /proc/sys/fs/file-nr failed, err: %s",
                         "[funcs][OpenFileNum] open file used ParseFloat error: %s");
  if (!used) return std::nullopt;
  auto global_max =
      ReadFigure("/proc/sys/fs/file-max", 0, 0, "[funcs][OpenFileNum] read /proc/sys/fs/file-max failed, err: %s",
                 "[funcs][OpenFileNum] open file max global ParseFloat error: %s");
  if (!global_max) return std::nullopt;
  // Index 3 is the fourth field, the value column in the domain, type, item, value layout of
  // limits.conf.
  auto local_max = ReadFigure("/etc/security/limits.conf", 1, 3,
                              "[funcs][OpenFileNum] read /etc/security/limits.conf failed, err: %s",
                              "[funcs][OpenFileNum] open file max local ParseFloat error: %s");
  if (!local_max) return std::nullopt;

  // The lower limit counts: with 100000 system-wide and 65536 from limits.conf, max is 65536, and
  // 16384 used handles are a fraction of 0.25.
  const double max = std::min(*global_max, *local_max);
  // A fraction of the limit, not a percentage.
  const double used_fraction = *used / max;
  using agent::stats::GaugeId;
  agent::stats::SetGauge(GaugeId::OpenFileNumUsed, {}, *used);
  agent::stats::SetGauge(GaugeId::OpenFileUsedPercent, {}, used_fraction);
  agent::stats::SetGauge(GaugeId::OpenFileNumMax, {}, max);
  return MetricList{
      GaugeValue("sys.host.open.file.used", *used),
      GaugeValue("sys.host.open.file.used.percent", used_fraction),
      GaugeValue("sys.host.open.file.max", max),
  };
}

}  // namespace agent::funcs
