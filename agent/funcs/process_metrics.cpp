/*
 * Turns the watched names and ports into metric values and sets the matching gauges on the way.
 * For each name, ProcessMetricsSafe picks the matching entries of one shared process list, and
 * Facts adds the open-file count, the age and the CPU share, which must already be in the table of
 * process_cpu. What was learned about a name is carried from pass to pass in the process data map,
 * and decides whether values carry real process ids or the merged id -1.
 */
#include "agent/funcs/process_metrics.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "agent/funcs/process_cpu.h"
#include "agent/funcs/watch_lists.h"
#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/proc_one.h"
#include "agent/toolkits/sys/proc_share.h"
#include "agent/toolkits/sys/sockets.h"
#include "common/base/clock.h"
#include "corvane/log/log.h"

namespace agent::funcs {
namespace {

namespace sys = agent::toolkits::sys;
using agent::stats::GaugeId;
using agent::stats::SetGauge;

constexpr std::chrono::hours kInfoExpiry{8}, kInfoSweep{24};
constexpr std::chrono::hours kIdExpiry{1}, kIdSweep{2};
// Merged reporting lasts this long after sleepTime, and every pass that still finds too many new
// ids moves sleepTime forward.
constexpr int64_t kMergedSeconds = 180;
// The limit itself is still accepted; the sixth new id exceeds it.
constexpr int64_t kMaxNewIds = 5;

// The slot is allocated once and never freed, so it stays usable during process exit.
std::unique_ptr<ProcessDataCache>& DataMapSlot() {
  static auto* slot = new std::unique_ptr<ProcessDataCache>(MakeProcessDataMap());
  return *slot;
}

// The per-id facts the process list lacks; absent (and counted) when the
// process ended meanwhile.
struct IdFacts {
  double cpu = 0, mem = 0, files = 0, age = 0, rss = 0;
};

// Only a failed open-file reading raises the unreadable count. A missing CPU share is logged
// instead, and also drops the process from this pass, as happens until a refresher has measured
// it.
std::optional<IdFacts> Facts(const sys::ProcList& list, const sys::ProcEntry& e, int& unreadable,
                             const char* cpu_failed) {
  const auto files = sys::ReportedOpenFiles(e.Pid);
  if (!files) {
    ++unreadable;
    return std::nullopt;
  }
  auto cpu = getProcessStat(e.Pid);
  if (!cpu) {
    corvane::log::ERROR(cpu_failed, cpu.error());
    return std::nullopt;
  }
  return IdFacts{*cpu, e.MemPercent, static_cast<double>(*files),
                 static_cast<double>(sys::ProcessAge(list, e, common::UnixSeconds())), static_cast<double>(e.RssKiB)};
}

void LogUnreadable(int unreadable) {
  if (unreadable > 0) {
    corvane::log::DEBUGF("[funcs][ProcessMetrics] %d processes skipped: ended or unreadable", unreadable);
  }
}

void SetProcessGauges(const std::string& name, const std::string& pid, const IdFacts& f) {
  const std::vector<std::string> labels = {name, pid};
  SetGauge(GaugeId::ProcessCpuUsage, labels, f.cpu);
  SetGauge(GaugeId::ProcessMemoryUsage, labels, f.mem);
  SetGauge(GaugeId::ProcessOpenFile, labels, f.files);
  SetGauge(GaugeId::ProcessEtime, labels, f.age);
  SetGauge(GaugeId::ProcessRss, labels, f.rss);
  SetGauge(GaugeId::ProcessAlive, labels, 1);
}

}  // namespace

std::unique_ptr<ProcessDataCache> MakeProcessDataMap() {
  return std::make_unique<ProcessDataCache>(kInfoExpiry, kInfoSweep);
}
ProcessDataCache& ProcessDataMap() { return *DataMapSlot(); }
// Destroys the previous map, so references obtained from ProcessDataMap before this call must no
// longer be used.
void ResetProcessDataMap() { DataMapSlot() = MakeProcessDataMap(); }

std::vector<const sys::ProcEntry*> getProcessBytes(const sys::ProcList& list, const std::string& name) {
  std::vector<const sys::ProcEntry*> out;
  for (const auto& p : list.procs) {
    if (p.Line.find(name) != std::string::npos) out.push_back(&p);
  }
  return out;
}

// The result points into the list and is valid only as long as the list is.
const sys::ProcEntry* getProcessStr(const sys::ProcList& list, const std::string& name) {
  for (const auto& p : list.procs) {
    if (p.Line.find(name) != std::string::npos) return &p;
  }
  return nullptr;
}

// Gives a single alive value of 0 when nothing matches, nothing when the match has no facts, and
// otherwise six values for the first match.
MetricList ProcessMetricsByStr(const sys::ProcList& list, const std::string& name) {
  const std::string name_tag = fmt::sprintf("process=%s", name);
  const sys::ProcEntry* e = getProcessStr(list, name);
  if (!e) {
    corvane::log::DEBUGF("[funcs][ProcessMetrics] get process bytes nil: %s\n", name);
    SetGauge(GaugeId::ProcessAlive, {name, ""}, 0);
    return {GaugeValue("sys.host.process.alive", 0, {name_tag})};
  }
  int unreadable = 0;
  auto f = Facts(list, *e, unreadable, "[funcs][ProcessMetrics] get cpu by pid failed:");
  LogUnreadable(unreadable);
  if (!f) return {};
  const std::string tag = fmt::sprintf("%s,pid=%d", name_tag, e->Pid);
  SetProcessGauges(name, std::to_string(e->Pid), *f);
  return {GaugeValue("sys.host.process.cpu.usage", f->cpu, {tag}),
          GaugeValue("sys.host.process.memory.usage", f->mem, {tag}),
          GaugeValue("sys.host.process.open.file", f->files, {tag}),
          GaugeValue("sys.host.process.etime", f->age, {tag}),
          GaugeValue("sys.host.process.alive", 1, {tag}),
          GaugeValue("sys.host.process.rss", f->rss, {tag})};
}

// The guard in numbers: if each pass finds one fresh id, the first pass only records it, passes
// two to seven raise newThreadNum to 6, and pass eight switches to merged reporting.
CollectResult ProcessMetricsSafe() {
  MetricList out;
  const auto names = Processes();
  if (!names || names->empty()) return out;
  auto shared = sys::RecentProcessList(sys::kSameTickAge);
  if (!shared) {
    corvane::log::ERRORF("[funcs][ProcessMetrics] read process list failed, error:%s", shared.error());
    return out;
  }
  // This copy keeps the list alive for the raw entry pointers used below.
  const sys::ProcListPtr list = *shared;
  ProcessDataCache& data = ProcessDataMap();
  int unreadable = 0;
  for (const std::string& name : *names) {
    if (name.empty()) continue;
    const int64_t now = common::UnixSeconds();
    ProcessInfo info;
    if (auto found = data.Get(name)) {
      // The copy still shares its ThreadsMap with the cached entry; changes to the other fields
      // last only if the Set at the end of the loop is reached.
      info = *found;
      if (info.newCreate) info.newCreate = false;
      if (info.newThreadNum > kMaxNewIds) {
        info.status = false;
        info.sleepTime = now;
      }
    } else {
      info.ThreadsMap = std::make_shared<ExpiringCache<int>>(kIdExpiry, kIdSweep);
    }
    const std::string name_tag = fmt::sprintf("process=%s", name);
    const auto lines = getProcessBytes(*list, name);
    if (lines.empty()) {
      // With no match this yields the alive value of 0. The name's entry is not stored back in
      // such a pass.
      auto absent = ProcessMetricsByStr(*list, name);
      out.insert(out.end(), absent.begin(), absent.end());
      corvane::log::INFOF("[funcs][ProcessMetrics] get process bytes empty: %s\n", name);
      continue;
    }
    out.push_back(GaugeValue("sys.host.process.alive", 1, {name_tag}));
    SetGauge(GaugeId::ProcessAlive, {name, ""}, 1);
    std::size_t known = 0;
    std::string tag = name_tag;
    for (const sys::ProcEntry* e : lines) {
      const std::string id = std::to_string(e->Pid);
      std::string pid_label = id;
      if (info.status) tag = fmt::sprintf("process=%s,pid=%s", name, id);
      if (!info.newCreate) {
        // Must be asked before the Set below, which would make every id look seen. New ids are
        // counted while status is true, known ones while it is false.
        const bool seen = info.ThreadsMap->Has(id);
        if (info.status && !seen) ++info.newThreadNum;
        if (!info.status && seen) ++known;
      }
      info.ThreadsMap->Set(id, 0);
      // sleepTime starts at 0, so a name that never exceeded the limit does not get here.
      if (now - info.sleepTime < kMergedSeconds) {
        tag = fmt::sprintf("process=%s,pid=%d", name, -1);
        pid_label = "-1";
      }
      auto f = Facts(*list, *e, unreadable, "[funcs][ProcessMetrics] get cpu by pid failed:");
      if (!f) continue;
      SetProcessGauges(name, pid_label, *f);
      out.push_back(GaugeValue("sys.host.process.cpu.usage", f->cpu, {tag}));
      out.push_back(GaugeValue("sys.host.process.memory.usage", f->mem, {tag}));
      out.push_back(GaugeValue("sys.host.process.open.file", f->files, {tag}));
      out.push_back(GaugeValue("sys.host.process.etime", f->age, {tag}));
      out.push_back(GaugeValue("sys.host.process.rss", f->rss, {tag}));
      out.push_back(GaugeValue("sys.host.process.alive", 1, {tag}));
    }
    // Reached only in merged state, as known stays 0 otherwise: once every current id was seen
    // before, counting starts afresh. sleepTime is kept, so values stay under -1 until the 180
    // seconds have passed.
    if (known == lines.size()) {
      info.status = true;
      info.newThreadNum = 0;
    }
    data.Set(name, info);
  }
  LogUnreadable(unreadable);
  return out;
}

CollectResult PortMetrics() {
  MetricList out;
  const auto ports = Ports();
  if (!ports || ports->empty()) return out;
  auto socks = sys::ReadSockets(true, true);
  if (!socks) {
    corvane::log::ERRORF("[sys][PortMetrics] read socket tables failed, error:%s", socks.error());
    return out;
  }
  for (uint32_t port : *ports) {
    const int64_t n = sys::CountLocalPort(*socks, port);
    SetGauge(GaugeId::PortAlive, {std::to_string(port)}, static_cast<double>(n));
    // The gauge above holds the socket count, while this value is only 0 or 1: three sockets give
    // 3 there and 1 here.
    out.push_back(GaugeValue("sys.host.port.alive", n == 0 ? 0 : 1, {fmt::sprintf("port=%d", port)}));
  }
  return out;
}

}  // namespace agent::funcs
