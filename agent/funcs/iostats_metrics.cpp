#include "agent/funcs/iostats_metrics.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "agent/config/config.h"
#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/black_white_list.h"
#include "corvane/log/log.h"

namespace agent::funcs {
namespace {

struct DiskHistory {
  std::shared_mutex dsLock;
  DiskStatsMap diskStatsMap;
  // Read buffers of the sampler, kept between readings to spare allocations.
  std::mutex read_mu;
  std::string file_buf;
  std::vector<DiskStats> readings;
};

DiskHistory& History() {
  static DiskHistory* h = new DiskHistory();
  return *h;
}

uint64_t Diff(uint64_t newer, uint64_t older) { return newer >= older ? newer - older : 0; }

int64_t UnixSecond(common::SysTime t) { return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count(); }

// Caller holds dsLock.
uint64_t ioDelta(const DiskStatsMap& m, std::string_view device, IOAccessor accessor) {
  auto it = m.find(device);
  if (it == m.end() || !it->second[0] || !it->second[1]) return 0;
  return accessor(*it->second[0], *it->second[1]);
}

}  // namespace

uint64_t IOReadSectors(const DiskStats& n, const DiskStats& o) { return Diff(n.ReadSectors, o.ReadSectors); }
uint64_t IOWriteSectors(const DiskStats& n, const DiskStats& o) { return Diff(n.WriteSectors, o.WriteSectors); }
uint64_t IOReadRequests(const DiskStats& n, const DiskStats& o) { return Diff(n.ReadRequests, o.ReadRequests); }
uint64_t IOWriteRequests(const DiskStats& n, const DiskStats& o) { return Diff(n.WriteRequests, o.WriteRequests); }
uint64_t IOReadMerged(const DiskStats& n, const DiskStats& o) { return Diff(n.ReadMerged, o.ReadMerged); }
uint64_t IOWriteMerged(const DiskStats& n, const DiskStats& o) { return Diff(n.WriteMerged, o.WriteMerged); }
uint64_t IOMsecTotal(const DiskStats& n, const DiskStats& o) { return Diff(n.MsecTotal, o.MsecTotal); }

uint64_t IOAwait(const DiskStats& n, const DiskStats& o) {
  const uint64_t requests = IOReadRequests(n, o) + IOWriteRequests(n, o);
  if (requests == 0) return 0;
  return (Diff(n.MsecRead, o.MsecRead) + Diff(n.MsecWrite, o.MsecWrite)) / requests;
}

uint64_t TS(const DiskStats& n, const DiskStats& o) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(n.TS - o.TS).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

uint64_t IODelta(std::string_view device, IOAccessor accessor) {
  auto& h = History();
  std::shared_lock lk(h.dsLock);
  return ioDelta(h.diskStatsMap, device, accessor);
}

void PushDiskStats(const std::vector<DiskStats>& readings) {
  auto& h = History();
  std::unique_lock lk(h.dsLock);
  // A change in the number of devices rebuilds the map, which drops the
  // devices that went away.
  const bool rebuild = readings.size() != h.diskStatsMap.size();
  DiskStatsMap diskStatsMapTemp;
  for (const auto& d : readings) {
    auto it = h.diskStatsMap.find(d.Device);
    if (it == h.diskStatsMap.end()) {
      it = h.diskStatsMap.emplace(d.Device, DiskStatsPair{std::make_shared<const DiskStats>(d), nullptr}).first;
    } else if (!it->second[0] || UnixSecond(d.TS) != UnixSecond(it->second[0]->TS)) {
      it->second[1] = std::move(it->second[0]);
      it->second[0] = std::make_shared<const DiskStats>(d);
    }
    if (rebuild) diskStatsMapTemp.insert_or_assign(d.Device, it->second);
  }
  if (rebuild) h.diskStatsMap.swap(diskStatsMapTemp);
}

common::Status UpdateDiskStats() {
  auto& h = History();
  std::lock_guard read_lk(h.read_mu);
  if (auto st = agent::toolkits::sys::ReadDiskStats(h.file_buf, h.readings); !st) {
    corvane::log::ERROR("[func][UpdateDiskStats] collect disk stats failed:", st.error());
    return st;
  }
  PushDiskStats(h.readings);
  return {};
}

DiskStatsMap GetDiskStats() {
  auto& h = History();
  std::shared_lock lk(h.dsLock);
  return h.diskStatsMap;
}

void ResetDiskStats() {
  auto& h = History();
  std::unique_lock lk(h.dsLock);
  h.diskStatsMap.clear();
}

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
  auto& h = History();
  std::shared_lock lk(h.dsLock);
  std::vector<std::string> tags(1);
  std::vector<std::string> labels(1);
  for (const auto& [device, pair] : h.diskStatsMap) {
    if (!white.Check(device, true) || !black.Check(device, false)) continue;
    const uint64_t d = ioDelta(h.diskStatsMap, device, TS);
    const uint64_t s = d / 1000;
    if (s == 0) continue;
    const DiskStats& n = *pair[0];
    const DiskStats& o = *pair[1];
    const uint64_t read_requests = IOReadRequests(n, o);
    const uint64_t write_requests = IOWriteRequests(n, o);
    const uint64_t msec_total = IOMsecTotal(n, o);
    const double read_bytes = static_cast<double>(512 * (IOReadSectors(n, o) / s));
    const double write_bytes = static_cast<double>(512 * (IOWriteSectors(n, o) / s));
    const double util = msec_total > d ? 100.0 : 100.0 * static_cast<double>(msec_total) / static_cast<double>(d);

    tags[0] = "device=" + device;
    out.push_back(GaugeValue(kReadBytes, read_bytes, tags));
    out.push_back(GaugeValue(kWriteBytes, write_bytes, tags));
    out.push_back(GaugeValue(kReadRequests, static_cast<double>(read_requests / s), tags));
    out.push_back(GaugeValue(kWriteRequests, static_cast<double>(write_requests / s), tags));
    out.push_back(GaugeValue(kAwait, static_cast<double>(IOAwait(n, o) / s), tags));
    out.push_back(GaugeValue(kRrqm, static_cast<double>(IOReadMerged(n, o) / s), tags));
    out.push_back(GaugeValue(kWrqm, static_cast<double>(IOWriteMerged(n, o) / s), tags));
    out.push_back(GaugeValue(kUtil, util, tags));

    labels[0] = device;
    SetGauge(GaugeId::DiskIoReadRequests, labels, static_cast<double>(read_requests));
    SetGauge(GaugeId::DiskIoWriteRequests, labels, static_cast<double>(write_requests));
    SetGauge(GaugeId::DiskIoUtil, labels, util);
    SetGauge(GaugeId::DiskIoReadBytes, labels, read_bytes);
    SetGauge(GaugeId::DiskIoWriteBytes, labels, write_bytes);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace agent::funcs
