// The only place that knows the shapes of the CPU and disk histories: each is
// read as one snapshot of its published pair, then encoded here.
#include "agent/http/inspect/dbmodel.h"
#include "agent/http/inspect/rfc3339.h"
#include "agent/http/server/json_out.h"
#include "agent/toolkits/sys/cpu_history.h"
#include "agent/toolkits/sys/disk_history.h"

namespace agent::http {
namespace {

namespace sys = agent::toolkits::sys;

std::string CpuJson(const sys::CpuUsage& u) {
  return JsonObject()
      .Int("User", static_cast<int64_t>(u.User))
      .Int("Nice", static_cast<int64_t>(u.Nice))
      .Int("System", static_cast<int64_t>(u.System))
      .Int("Idle", static_cast<int64_t>(u.Idle))
      .Int("Iowait", static_cast<int64_t>(u.Iowait))
      .Int("Irq", static_cast<int64_t>(u.Irq))
      .Int("SoftIrq", static_cast<int64_t>(u.SoftIrq))
      .Int("Steal", static_cast<int64_t>(u.Steal))
      .Int("Guest", static_cast<int64_t>(u.Guest))
      .Int("Total", static_cast<int64_t>(u.Total))
      .Done();
}

// The per-CPU objects are encoded first and put in with Raw because they are already JSON; Text
// would turn them into a quoted string. A CPU whose usage pointer is null keeps its name with the
// value null.
std::string StatJson(const sys::ProcStat& s) {
  JsonObject cpus;
  for (const auto& [name, usage] : s.Cpus) cpus.Raw(name, usage ? CpuJson(*usage) : "null");
  return JsonObject()
      .Raw("Cpus", cpus.Done())
      .Int("Ctxt", static_cast<int64_t>(s.Ctxt))
      .Int("Processes", static_cast<int64_t>(s.Processes))
      .Int("ProcsRunning", static_cast<int64_t>(s.ProcsRunning))
      .Int("ProcsBlocked", static_cast<int64_t>(s.ProcsBlocked))
      .Done();
}

// Encodes one device's reading. The counters go out as signed 64-bit numbers, while TS becomes
// text in the local zone, through the same formatter the process start time uses.
std::string DiskJson(const sys::DiskStats& d) {
  return JsonObject()
      .Int("Major", d.Major)
      .Int("Minor", d.Minor)
      .Text("Device", d.Device)
      .Int("ReadRequests", static_cast<int64_t>(d.ReadRequests))
      .Int("ReadMerged", static_cast<int64_t>(d.ReadMerged))
      .Int("ReadSectors", static_cast<int64_t>(d.ReadSectors))
      .Int("MsecRead", static_cast<int64_t>(d.MsecRead))
      .Int("WriteRequests", static_cast<int64_t>(d.WriteRequests))
      .Int("WriteMerged", static_cast<int64_t>(d.WriteMerged))
      .Int("WriteSectors", static_cast<int64_t>(d.WriteSectors))
      .Int("MsecWrite", static_cast<int64_t>(d.MsecWrite))
      .Int("IosInProgress", static_cast<int64_t>(d.IosInProgress))
      .Int("MsecTotal", static_cast<int64_t>(d.MsecTotal))
      .Int("MsecWeightedTotal", static_cast<int64_t>(d.MsecWeightedTotal))
      .Text("TS", Rfc3339Local(d.TS))
      .Done();
}

}  // namespace

// The array has two slots in every case, so a reader can index it without checking its length:
// before the first reading it is [null,null], after one reading [{...},null].
std::string ProcStatJson() {
  const auto pair = sys::GetProcStats();
  std::string out = "[";
  out += pair.newest ? StatJson(*pair.newest) : "null";
  out += ',';
  out += pair.older ? StatJson(*pair.older) : "null";
  return out + "]";
}

std::string DiskStatsJson() {
  // Devices of the newest reading, each with its older reading when it has one.
  const auto pair = sys::GetDiskStats();
  JsonObject out;
  // Without a newest reading there are no devices to list, so the answer is an object with no
  // entries, not null.
  if (!pair.newest) return out.Done();
  // The newest reading decides which devices appear. One that is only in the older reading, such
  // as a disk since removed, is left out.
  for (const auto& [device, newest] : *pair.newest) {
    std::string slots = "[";
    slots += newest ? DiskJson(*newest) : "null";
    slots += ',';
    // Borrowed from the older reading, which pair keeps alive for the whole loop. It stays null
    // when there is no older reading, when the device is missing from it, or when its entry is
    // null; all three print as null. A disk first seen in the newest reading thus gives
    // [{...},null].
    const sys::DiskStats* older = nullptr;
    if (pair.older) {
      if (auto it = pair.older->find(device); it != pair.older->end()) older = it->second.get();
    }
    slots += older ? DiskJson(*older) : "null";
    out.Raw(device, slots + "]");
  }
  return out.Done();
}

}  // namespace agent::http
