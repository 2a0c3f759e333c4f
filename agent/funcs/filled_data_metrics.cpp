/*
 * Reports the size of the configured resend directory as one metric value and one gauge, with 0
 * for a directory that is unset, missing or cannot be measured.
 */
#include "agent/funcs/filled_data_metrics.h"

#include "agent/config/config.h"
#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/dir_volume.h"
#include "common/file/file.h"
#include "corvane/log/log.h"

namespace agent::funcs {

using agent::stats::GaugeId;
using agent::stats::SetGauge;

CollectResult FilledDataMetrics() {
  double volume = 0;
  const std::string dir = config::Config()->resend.datadir;
  if (!dir.empty() && common::file::IsExist(dir)) {
    if (auto bytes = toolkits::sys::DirApparentBytes(dir); bytes) {
      // The shift turns bytes into whole MiB and drops the rest: 5500000 bytes give 5, anything
      // under 1048576 gives 0.
      volume = static_cast<double>(*bytes >> 20);
    } else {
      corvane::log::DEBUGF("[funcs][FilledDataMetrics] read %s failed: %s", dir, bytes.error());
    }
  }
  SetGauge(GaugeId::FillDataVolume, {}, volume);
  return MetricList{GaugeValue("sys.host.filled.data.volume", volume)};
}

}  // namespace agent::funcs
