/*
 * Measures the CPU use of single processes and keeps the latest percentages in one table guarded
 * by a shared mutex. UpdateProcessStat and UpdateCommonProcessStat write the table and
 * getProcessStat reads it, so a reader gets a stored value at once while the refreshers bear the
 * one-second pause of a measurement. A process that no refresher has covered yet has no entry, and
 * its reader gets an error, not 0.
 */
#include "agent/funcs/process_cpu.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "agent/config/config.h"
#include "agent/funcs/watch_lists.h"
#include "agent/toolkits/sys/proc_one.h"
#include "agent/toolkits/sys/proc_search.h"
#include "agent/toolkits/sys/proc_share.h"
#include "common/base/clock.h"
#include "corvane/log/log.h"

namespace agent::funcs {

namespace sys = agent::toolkits::sys;

std::unordered_map<int32_t, double> GProcessCPUMap;
std::shared_mutex GProcessCPUMapLocker;

void addProcessStat(int32_t pid, double percent) {
  std::unique_lock lk(GProcessCPUMapLocker);
  GProcessCPUMap[pid] = percent;
}

common::Result<double> getProcessStat(int32_t pid) {
  {
    std::shared_lock lk(GProcessCPUMapLocker);
    if (auto it = GProcessCPUMap.find(pid); it != GProcessCPUMap.end()) return it->second;
  }
  corvane::log::ERRORF("[funcs][getProcessStat] Pid is not existed.\n");
  return common::Status::Error("[getProcessStat] GProcessCPUMap no this pid");
}

// Percent is the ticks gained, divided by ticks per second and by elapsed seconds, times 100: 50
// ticks at 100 per second over 1.25 s give 40. A process busy on two CPUs can reach 200.
std::map<int32_t, double> GetPIDsCPUPercent(const std::vector<int32_t>& pids) {
  std::map<int32_t, double> out;
  std::map<int32_t, uint64_t> first;
  for (int32_t pid : pids) {
    auto t = sys::ProcessCpuTicks(pid);
    if (!t) {
      corvane::log::ERRORF("[funcs][GetPIDCPUPercent] Get process error: %s \n", t.error());
      out[pid] = 0;
      continue;
    }
    first[pid] = *t;
  }
  // With no first reading there is nothing to compare, so the pause is skipped.
  if (first.empty()) return out;
  const auto t0 = common::Now();
  common::SleepFor(std::chrono::seconds(1));
  const double elapsed = std::chrono::duration<double>(common::Now() - t0).count();
  const auto hz = static_cast<double>(sys::TicksPerSecond());
  for (const auto& [pid, before] : first) {
    auto t = sys::ProcessCpuTicks(pid);
    // The counts are unsigned: a smaller second reading, possible when the id now belongs to a
    // newer process, would wrap to a huge difference.
    if (!t || *t < before || elapsed <= 0) {
      corvane::log::ERRORF("[funcs][GetPIDCPUPercent] Get process percent error: %s \n",
                           t ? std::string("process restarted or no time elapsed") : t.error());
      out[pid] = 0;
      continue;
    }
    out[pid] = static_cast<double>(*t - before) / hz / elapsed * 100;
  }
  return out;
}

double GetPIDCPUPercent(int32_t pid) { return GetPIDsCPUPercent({pid})[pid]; }

common::Result<uint64_t> GetMemUsage(int32_t pid) {
  auto rss = sys::ProcessRssBytes(pid);
  if (!rss) return common::Status::Error(rss.error());
  // Shifting by 20 divides by 1048576 and drops the remainder: 1572864 bytes give 1.
  return *rss >> 20;
}

namespace {
// The collectors walk /proc once per transfer interval; the refresher and the
// update-agent lookup use that walk instead of one of their own.
std::chrono::milliseconds CollectorWalkAge() {
  // An interval of 0 or less counts as one second.
  return std::chrono::seconds(std::max<int64_t>(1, config::Config()->transfer.interval));
}
}  // namespace

common::Result<std::string> getPid() {
  auto list = sys::RecentProcessList(CollectorWalkAge());
  // An unreadable /proc finds nothing, as the search command would.
  const auto pids = list
                        ? sys::FindPidsInList(**list, "agent-update/bin/agent-update", static_cast<int32_t>(::getpid()))
                        : std::vector<int32_t>{};
  if (pids.empty()) return common::Status::Error("process not exist");
  if (pids.size() > 1) return common::Status::Error("multiple process");
  return std::to_string(pids[0]);
}

// The two measurements run one after the other, so a pass that finds the update agent pauses
// twice.
void UpdateProcessStat() {
  const auto self = static_cast<int32_t>(::getpid());
  addProcessStat(self, std::max(0.0, GetPIDCPUPercent(self)));
  auto update = getPid();
  if (!update) return;
  const int32_t pid = std::stoi(*update);
  addProcessStat(pid, GetPIDCPUPercent(pid));
}

void UpdateCommonProcessStat() {
  const auto names = Processes();
  if (!names || names->empty()) return;
  auto list = sys::RecentProcessList(CollectorWalkAge());
  if (!list) {
    corvane::log::ERRORF("[funcs][UpdateCommonProcessStat] read process list failed: %s", list.error());
    return;
  }
  std::vector<int32_t> pids;
  for (const std::string& name : *names) {
    // An empty name is found in every line and would select every process.
    if (name.empty()) continue;
    for (const auto& p : (*list)->procs) {
      if (p.Line.find(name) != std::string::npos) pids.push_back(p.Pid);
    }
  }
  // One process can match several names; sorting puts equal ids side by side for unique, so 7, 3,
  // 7 becomes 3, 7.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  for (const auto& [pid, percent] : GetPIDsCPUPercent(pids)) addProcessStat(pid, percent);
}

}  // namespace agent::funcs
