/*
 * Turns pairs of disk counter readings into I/O metric values and gauges. ForEachPaired walks one
 * history snapshot and hands the report lambda a device name with two readings. The lambda filters
 * by name, checks the elapsed time, appends to the shared list and sets the gauges, reusing one
 * tag and one label vector between calls. A device that is filtered out or has too short an
 * interval adds nothing.
 */
#include "agent/funcs/iostats_metrics.h"

#include <string>
#include <vector>

#include "agent/config/config.h"
#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/black_white_list.h"
#include "agent/toolkits/sys/disk_history.h"

namespace agent::funcs {

namespace sys = agent::toolkits::sys;

CollectResult IOStatsMetrics() {
  static const std::string kReadBytes = "sys.host.disk.io.read.bytes";
  static const std::string kWriteBytes = "sys.host.disk.io.write.bytes";
  static const std::string kReadRequests = "sys.host.disk.io.read.requests";
  static const std::string kWriteRequests = "sys.host.disk.io.write.requests";
  static const std::string kAwait = "sys.host.disk.io.await";
  static const std::string kRrqm = "sys.host.disk.io.rrqm.requests";
  static const std::string kWrqm = "sys.host.disk.io.wrqm.requests";
  static const std::string kUtil = "sys.host.disk.io.util";
  using agent::stats::GaugeId;
  using agent::stats::SetGauge;

  const auto cfg = agent::config::Config();
  const agent::toolkits::sys::RegexpList white(cfg->collector.diskstats.deviceName.whitelist);
  const agent::toolkits::sys::RegexpList black(cfg->collector.diskstats.deviceName.blacklist);
  MetricList out;
  std::vector<std::string> tags(1);
  std::vector<std::string> labels(1);
  auto report = [&](const std::string& device, const sys::DiskStats& n, const sys::DiskStats& o) {
    // Both checks have to return true, so a refusal by either list drops the device.
    if (!white.Check(device, true) || !black.Check(device, false)) return;
    const uint64_t d = sys::TS(n, o);
    // Whole seconds, rounded down, are the divisor below: 2500 ms count as 2. Under 1000 ms this
    // is 0, and returning then keeps the integer divisions from dividing by zero.
    const uint64_t s = d / 1000;
    if (s == 0) return;
    const uint64_t read_requests = sys::IOReadRequests(n, o);
    const uint64_t write_requests = sys::IOWriteRequests(n, o);
    const uint64_t msec_total = sys::IOMsecTotal(n, o);
    // The integer division comes first, so the rate is a multiple of 512: 4097 sectors over 2
    // seconds give 2048 per second, then 1048576 bytes.
    const double read_bytes = static_cast<double>(512 * (sys::IOReadSectors(n, o) / s));
    const double write_bytes = static_cast<double>(512 * (sys::IOWriteSectors(n, o) / s));
    // Uses the full milliseconds, not the rounded seconds: 500 out of 2500 give 20. A total above
    // the elapsed time is capped at 100.
    const double util = msec_total > d ? 100.0 : 100.0 * static_cast<double>(msec_total) / static_cast<double>(d);

    tags[0] = "device=" + device;
    out.push_back(GaugeValue(kReadBytes, read_bytes, tags));
    out.push_back(GaugeValue(kWriteBytes, write_bytes, tags));
    out.push_back(GaugeValue(kReadRequests, static_cast<double>(read_requests / s), tags));
    out.push_back(GaugeValue(kWriteRequests, static_cast<double>(write_requests / s), tags));
    out.push_back(GaugeValue(kAwait, static_cast<double>(sys::IOAwait(n, o) / s), tags));
    out.push_back(GaugeValue(kRrqm, static_cast<double>(sys::IOReadMerged(n, o) / s), tags));
    out.push_back(GaugeValue(kWrqm, static_cast<double>(sys::IOWriteMerged(n, o) / s), tags));
    out.push_back(GaugeValue(kUtil, util, tags));

    labels[0] = device;
    SetGauge(GaugeId::DiskIoReadRequests, labels, static_cast<double>(read_requests));
    SetGauge(GaugeId::DiskIoWriteRequests, labels, static_cast<double>(write_requests));
    SetGauge(GaugeId::DiskIoUtil, labels, util);
    SetGauge(GaugeId::DiskIoReadBytes, labels, read_bytes);
    SetGauge(GaugeId::DiskIoWriteBytes, labels, write_bytes);
  };
  // One snapshot for the whole pass, however often the sampler pushes meanwhile.
  sys::ForEachPaired(sys::GetDiskStats(), report);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace agent::funcs
