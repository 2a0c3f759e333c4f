#include "agent/funcs/net_metrics.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "agent/config/config.h"
#include "agent/stats/gauges.h"
#include "corvane/log/log.h"

namespace agent::funcs {
namespace {

struct NetHistory {
  std::shared_mutex isLock;
  NetIfMap ifaceStatsMap;
  // Read buffers of the sampler, kept between readings.
  std::mutex read_mu;
  std::string file_buf;
  std::vector<NetIf> readings;
};

NetHistory& History() {
  static NetHistory* h = new NetHistory();
  return *h;
}

// Caller holds isLock.
int64_t netDelta(const NetIfMap& m, std::string_view iface, NetAccessor accessor) {
  auto it = m.find(iface);
  if (it == m.end() || !it->second[0] || !it->second[1]) return 0;
  return accessor(*it->second[0], *it->second[1]);
}

}  // namespace

int64_t NetInBytes(const NetIf& n, const NetIf& o) { return n.InBytes - o.InBytes; }
int64_t NetOutBytes(const NetIf& n, const NetIf& o) { return n.OutBytes - o.OutBytes; }
int64_t NetInPackages(const NetIf& n, const NetIf& o) { return n.InPackages - o.InPackages; }
int64_t NetOutPackages(const NetIf& n, const NetIf& o) { return n.OutPackages - o.OutPackages; }
int64_t NetInDropped(const NetIf& n, const NetIf& o) { return n.InDropped - o.InDropped; }
int64_t NetOutDropped(const NetIf& n, const NetIf& o) { return n.OutDropped - o.OutDropped; }
int64_t NetInErrors(const NetIf& n, const NetIf& o) { return n.InErrors - o.InErrors; }
int64_t NetOutErrors(const NetIf& n, const NetIf& o) { return n.OutErrors - o.OutErrors; }
int64_t NetTS(const NetIf& n, const NetIf& o) {
  return std::chrono::duration_cast<std::chrono::seconds>(n.TS - o.TS).count();
}

int64_t NetDelta(std::string_view iface, NetAccessor accessor) {
  auto& h = History();
  std::shared_lock lk(h.isLock);
  return netDelta(h.ifaceStatsMap, iface, accessor);
}

void PushIfStats(const std::vector<NetIf>& readings) {
  auto& h = History();
  std::unique_lock lk(h.isLock);
  for (const auto& r : readings) {
    auto& pair = h.ifaceStatsMap[r.Iface];
    pair[1] = std::move(pair[0]);
    pair[0] = std::make_shared<const NetIf>(r);
  }
}

common::Status UpdateIfStats() {
  const auto cfg = agent::config::Config();
  auto& h = History();
  std::lock_guard read_lk(h.read_mu);
  if (auto st = agent::toolkits::sys::ReadNetIfs(cfg->collector.ifaceprefix, h.file_buf, h.readings); !st) {
    corvane::log::ERROR("[funcs][UpdateIfStats] collect iface stats failed:", st.error());
    return st;
  }
  PushIfStats(h.readings);
  return {};
}

NetIfMap GetIfStats() {
  auto& h = History();
  std::shared_lock lk(h.isLock);
  return h.ifaceStatsMap;
}

void ResetIfStats() {
  auto& h = History();
  std::unique_lock lk(h.isLock);
  h.ifaceStatsMap.clear();
}

CollectResult NetMetrics() {
  static const std::string kInBytes = "sys.host.net.in.bytes";
  static const std::string kOutBytes = "sys.host.net.out.bytes";
  static const std::string kInPackets = "sys.host.net.in.packets";
  static const std::string kOutPackets = "sys.host.net.out.packets";
  static const std::string kInErrors = "sys.host.net.in.errors";
  static const std::string kOutErrors = "sys.host.net.out.errors";
  static const std::string kInDropped = "sys.host.net.in.dropped";
  static const std::string kOutDropped = "sys.host.net.out.dropped";
  static const std::string kInPercent = "sys.host.net.in.percent";
  static const std::string kOutPercent = "sys.host.net.out.percent";
  static const std::string kInDroppedPercent = "sys.host.net.in.dropped.percent";
  static const std::string kOutDroppedPercent = "sys.host.net.out.dropped.percent";
  using agent::stats::GaugeId;
  using agent::stats::SetGauge;

  MetricList out;
  auto& h = History();
  std::shared_lock lk(h.isLock);
  std::vector<std::string> tags(1);
  std::vector<std::string> labels(1);
  for (const auto& [iface, pair] : h.ifaceStatsMap) {
    if (!pair[0] || !pair[1]) continue;
    const NetIf& n = *pair[0];
    const NetIf& o = *pair[1];
    const int64_t seconds = NetTS(n, o);
    // Readings less than a second apart (a clock step) give no rate rather
    // than infinities.
    if (seconds <= 0) continue;
    const double t = static_cast<double>(seconds);
    const int64_t in_packages = NetInPackages(n, o);
    const int64_t out_packages = NetOutPackages(n, o);
    const int64_t in_dropped = NetInDropped(n, o);
    const int64_t out_dropped = NetOutDropped(n, o);
    const double in_bytes = static_cast<double>(NetInBytes(n, o)) / t;
    const double out_bytes = static_cast<double>(NetOutBytes(n, o)) / t;
    const double in_percent = (n.InPercent - o.InPercent) / t;
    const double out_percent = (n.OutPercent - o.OutPercent) / t;

    tags[0] = "iface=" + iface;
    out.push_back(GaugeValue(kInBytes, in_bytes, tags));
    out.push_back(GaugeValue(kOutBytes, out_bytes, tags));
    out.push_back(GaugeValue(kInPackets, static_cast<double>(in_packages) / t, tags));
    out.push_back(GaugeValue(kOutPackets, static_cast<double>(out_packages) / t, tags));
    out.push_back(GaugeValue(kInErrors, static_cast<double>(NetInErrors(n, o)) / t, tags));
    out.push_back(GaugeValue(kOutErrors, static_cast<double>(NetOutErrors(n, o)) / t, tags));
    out.push_back(GaugeValue(kInDropped, static_cast<double>(in_dropped), tags));
    out.push_back(GaugeValue(kOutDropped, static_cast<double>(out_dropped), tags));
    if (iface.find("vent") == std::string::npos) {
      out.push_back(GaugeValue(kInPercent, in_percent, tags));
      out.push_back(GaugeValue(kOutPercent, out_percent, tags));
    }
    out.push_back(GaugeValue(kInDroppedPercent,
                             static_cast<double>(in_packages == 0 ? 0 : 100 * in_dropped / in_packages), tags));
    out.push_back(GaugeValue(kOutDroppedPercent,
                             static_cast<double>(out_packages == 0 ? 0 : 100 * out_dropped / out_packages), tags));

    labels[0] = iface;
    SetGauge(GaugeId::NetInBytes, labels, in_bytes);
    SetGauge(GaugeId::NetOutBytes, labels, out_bytes);
    SetGauge(GaugeId::NetInPercent, labels, in_percent);
    SetGauge(GaugeId::NetOutPercent, labels, out_percent);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace agent::funcs
