/*
 * Turns pairs of interface counter readings into metric values and gauges. ForEachPaired walks one
 * history snapshot and calls the report lambda with an interface name and two readings. The lambda
 * takes the counter differences, appends the values to the shared list and sets four gauges for
 * traffic and its percentages. One tag and one label vector serve all calls, and an interface
 * without a positive interval is passed over.
 */
#include "agent/funcs/net_metrics.h"

#include <string>
#include <vector>

#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/net_history.h"

namespace agent::funcs {

namespace sys = agent::toolkits::sys;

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
  std::vector<std::string> tags(1);
  std::vector<std::string> labels(1);
  auto report = [&](const std::string& iface, const sys::NetIf& n, const sys::NetIf& o) {
    const int64_t seconds = sys::NetTS(n, o);
    // Readings less than a second apart (a clock step) give no rate rather
    // than infinities.
    if (seconds <= 0) return;
    // Dividing by a double keeps fractions: 5 packets in 2 seconds are 2.5 per second.
    const double t = static_cast<double>(seconds);
    const int64_t in_packages = sys::NetInPackages(n, o);
    const int64_t out_packages = sys::NetOutPackages(n, o);
    const int64_t in_dropped = sys::NetInDropped(n, o);
    const int64_t out_dropped = sys::NetOutDropped(n, o);
    const double in_bytes = static_cast<double>(sys::NetInBytes(n, o)) / t;
    const double out_bytes = static_cast<double>(sys::NetOutBytes(n, o)) / t;
    // The percentages are handled like the byte counters: the difference between the readings is
    // spread over the seconds. A rise from 40 to 60 in 10 seconds gives 2.
    const double in_percent = (n.InPercent - o.InPercent) / t;
    const double out_percent = (n.OutPercent - o.OutPercent) / t;

    // GaugeValue copies the tag text into the value it creates, so overwriting the string for the
    // next interface does not alter values already in the list.
    tags[0] = "iface=" + iface;
    out.push_back(GaugeValue(kInBytes, in_bytes, tags));
    out.push_back(GaugeValue(kOutBytes, out_bytes, tags));
    out.push_back(GaugeValue(kInPackets, static_cast<double>(in_packages) / t, tags));
    out.push_back(GaugeValue(kOutPackets, static_cast<double>(out_packages) / t, tags));
    out.push_back(GaugeValue(kInErrors, static_cast<double>(sys::NetInErrors(n, o)) / t, tags));
    out.push_back(GaugeValue(kOutErrors, static_cast<double>(sys::NetOutErrors(n, o)) / t, tags));
    out.push_back(GaugeValue(kInDropped, static_cast<double>(in_dropped), tags));
    out.push_back(GaugeValue(kOutDropped, static_cast<double>(out_dropped), tags));
    // Matches anywhere in the name, so an interface whose name contains "vent" gets no in and out
    // percent values. Its percent gauges further down are still set.
    if (iface.find("vent") == std::string::npos) {
      out.push_back(GaugeValue(kInPercent, in_percent, tags));
      out.push_back(GaugeValue(kOutPercent, out_percent, tags));
    }
    // Integer arithmetic yields whole percents, cut off before the cast: 15 dropped against 400
    // packets is 1500 / 400, so 3, and 3 dropped gives 0. The test for 0 packets prevents an
    // integer division by zero.
    out.push_back(GaugeValue(kInDroppedPercent,
                             static_cast<double>(in_packages == 0 ? 0 : 100 * in_dropped / in_packages), tags));
    out.push_back(GaugeValue(kOutDroppedPercent,
                             static_cast<double>(out_packages == 0 ? 0 : 100 * out_dropped / out_packages), tags));

    labels[0] = iface;
    SetGauge(GaugeId::NetInBytes, labels, in_bytes);
    SetGauge(GaugeId::NetOutBytes, labels, out_bytes);
    SetGauge(GaugeId::NetInPercent, labels, in_percent);
    SetGauge(GaugeId::NetOutPercent, labels, out_percent);
  };
  // One snapshot for the whole pass, however often the sampler pushes meanwhile.
  sys::ForEachPaired(sys::NetHistory().Snapshot(), report);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace agent::funcs
