/*
 * Measures the listed mounts and turns their block and inode figures into metric values and
 * gauges. The mount list is read first, and without it there is no result. Each mount is then
 * measured on its own, so one that fails is skipped and the others still report. Values gather in
 * a local list that becomes the result, while gauges are set along the way, keyed by device and
 * mount point.
 */
#include "agent/funcs/df_metrics.h"

#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/mounts.h"
#include "corvane/log/log.h"

namespace agent::funcs {

CollectResult DfMetrics() {
  static const std::string kDfUsed = "sys.host.disk.df.used";
  static const std::string kDfFree = "sys.host.disk.df.free";
  static const std::string kDfUsedPercent = "sys.host.disk.df.used.percent";
  static const std::string kDfFreePercent = "sys.host.disk.df.free.percent";
  static const std::string kFsRo = "sys.host.disk.fs.ro";
  static const std::string kInodesUsed = "sys.host.disk.inodes.used";
  static const std::string kInodesFree = "sys.host.disk.inodes.free";
  static const std::string kInodesUsedPercent = "sys.host.disk.inodes.used.percent";
  static const std::string kInodesFreePercent = "sys.host.disk.inodes.free.percent";
  using agent::stats::GaugeId;
  using agent::stats::SetGauge;

  auto mounts = agent::toolkits::sys::ListMountPoint();
  if (!mounts) {
    corvane::log::ERROR("[funcs][DfMetrics] get disk mount point failed:", mounts.error());
    return std::nullopt;
  }
  MetricList out;
  // Nine is the most one mount can add: four block figures, the read-only flag and four inode
  // figures. Ten mounts reserve room for 90, so the pushes below never reallocate.
  out.reserve(mounts->size() * 9);
  std::vector<std::string> tags(1);
  std::vector<std::string> labels(2);
  for (const auto& m : *mounts) {
    auto usage = agent::toolkits::sys::BuildDeviceUsage(m.device, m.mount_point, m.read_only, m.fs_type);
    if (!usage) {
      if (agent::toolkits::sys::IsStuckMount(usage.error())) continue;  // warned once when it got stuck
      corvane::log::ERROR("[funcs][DfMetrics] collect disk capacity failed:", usage.error(), m.device, m.mount_point);
      continue;
    }
    const auto& u = *usage;
    if (u.BlocksAll == 0) continue;  // pseudo file systems
    // Both pairs share one tag string, for example device=/dev/sda1,mount=/ for a root file
    // system. GaugeValue copies the text into the new value, so the string can be overwritten for
    // the next mount.
    tags[0].assign("device=").append(m.device).append(",mount=").append(m.mount_point);
    out.push_back(GaugeValue(kDfUsed, static_cast<double>(u.BlocksUsed), tags));
    out.push_back(GaugeValue(kDfFree, static_cast<double>(u.BlocksFree), tags));
    out.push_back(GaugeValue(kDfUsedPercent, u.BlocksUsedPercent, tags));
    out.push_back(GaugeValue(kDfFreePercent, u.BlocksFreePercent, tags));
    out.push_back(GaugeValue(kFsRo, u.ReadOnly, tags));
    // The five values above are already in the list, so a file system with an inode total of 0
    // keeps them. What follows, gauges included, runs only with a non-zero total.
    if (u.InodesAll == 0) continue;
    out.push_back(GaugeValue(kInodesUsed, static_cast<double>(u.InodesUsed), tags));
    out.push_back(GaugeValue(kInodesFree, static_cast<double>(u.InodesFree), tags));
    out.push_back(GaugeValue(kInodesUsedPercent, u.InodesUsedPercent, tags));
    out.push_back(GaugeValue(kInodesFreePercent, u.InodesFreePercent, tags));

    labels[0] = m.device;
    labels[1] = m.mount_point;
    SetGauge(GaugeId::DiskDfFree, labels, static_cast<double>(u.BlocksFree));
    SetGauge(GaugeId::DiskDfUsed, labels, static_cast<double>(u.BlocksUsed));
    SetGauge(GaugeId::DiskDfFreePercent, labels, u.BlocksFreePercent);
    SetGauge(GaugeId::DiskDfUsedPercent, labels, u.BlocksUsedPercent);
    SetGauge(GaugeId::DiskInodesFree, labels, static_cast<double>(u.InodesFree));
    SetGauge(GaugeId::DiskInodesUsed, labels, static_cast<double>(u.InodesUsed));
    SetGauge(GaugeId::DiskInodesFreePercent, labels, u.InodesFreePercent);
    SetGauge(GaugeId::DiskInodesUsedPercent, labels, u.InodesUsedPercent);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace agent::funcs
