/*
 * Computes CPU percentages from the change between two counter readings. UpdateCpuStat pushes a
 * fresh reading into the process-wide history, and the carry-over function decides, CPU by CPU,
 * which two readings form the next pair. The per-field functions take a snapshot of that pair,
 * find one line by name in both readings and divide the field's change by the change of Total. The
 * result is NaN while either reading is absent.
 */
#include "agent/toolkits/sys/cpu_history.h"

#include <limits>
#include <memory>
#include <utility>

#include "corvane/log/log.h"

namespace agent::toolkits::sys {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t FieldOf(const CpuUsage& c, CpuField f) {
  switch (f) {
    case CpuField::Busy:  // busy is Total minus Idle
    case CpuField::Idle:
      return c.Idle;
    case CpuField::Iowait:
      return c.Iowait;
    case CpuField::Irq:
      return c.Irq;
    case CpuField::SoftIrq:
      return c.SoftIrq;
    case CpuField::User:
      return c.User;
    case CpuField::Nice:
      return c.Nice;
    case CpuField::System:
      return c.System;
    case CpuField::Steal:
      return c.Steal;
    case CpuField::Guest:
      return c.Guest;
  }
  return 0;
}

// Builds the next pair from the current one and a fresh reading. Example: a CPU's Total is 100 in
// older, 200 in newest and 200 in fresh; the result pairs 200 with 100 again, so its interval
// stays 100 ticks. Had fresh read 300, the pair would be 300 and 200.
ProcStatPair CpuCarryOver(const ProcStatPair& current, ProcStat fresh) {
  std::shared_ptr<ProcStat> older;  // a copy of the newest, made for the first standing CPU with an older entry
  if (current.newest && current.older) {
    const auto& newest = current.newest->Cpus;
    const auto& prior = current.older->Cpus;
    for (auto& [name, usage] : fresh.Cpus) {
      auto n0 = newest.find(name);
      if (n0 == newest.end() || n0->second->Total != usage->Total) continue;
      usage = n0->second;
      auto n1 = prior.find(name);
      // Without an earlier entry both sides of the pair hold the same reading, so this CPU's
      // percentage is NaN.
      if (n1 == prior.end()) continue;
      // The stored reading is const and may be shared with snapshots, so the change goes into a
      // copy. It has the same names as newest, so the find below cannot miss.
      if (!older) older = std::make_shared<ProcStat>(*current.newest);
      older->Cpus.find(name)->second = n1->second;
    }
  }
  return {std::make_shared<const ProcStat>(std::move(fresh)),
          older ? std::shared_ptr<const ProcStat>(std::move(older)) : current.newest};
}

}  // namespace

CpuStatHistory::CpuStatHistory() : SampleHistory(CpuCarryOver) {}

double CpuPercent(const CpuUsage& newer, const CpuUsage& older, CpuField field) {
  const uint64_t new_v = FieldOf(newer, field);
  const uint64_t old_v = FieldOf(older, field);
  // Must come before the unsigned subtraction: a step from 50 to 48 would wrap to nearly 2^64
  // instead of giving -2.
  if (field == CpuField::Iowait && new_v < old_v) {
    // The kernel's iowait counter can run backwards.
    corvane::log::WARNF("[funcs][cpuIowait] procStatHistory[0].Cpu.Iowait is less than procStatHistory[1].Cpu.Iowait");
    return 0;
  }
  const double d_total = static_cast<double>(newer.Total - older.Total);
  const double d_field = static_cast<double>(new_v - old_v);
  // For Busy, d_field is the idle change. Example: Total grows by 200 and Idle by 150, so busy is
  // 100 * (200 - 150) / 200 = 25 and idle is 75.
  if (field == CpuField::Busy) return 100 * (d_total - d_field) / d_total;
  return 100 * d_field / d_total;
}

double CpuPercent(const ProcStatPair& stats, std::string_view name, CpuField field) {
  if (!stats.newest || !stats.older) return kNaN;
  auto n = stats.newest->Cpus.find(name);
  auto o = stats.older->Cpus.find(name);
  if (n == stats.newest->Cpus.end() || o == stats.older->Cpus.end()) return kNaN;
  return CpuPercent(*n->second, *o->second, field);
}

common::Status UpdateCpuStat() {
  auto ps = CurrentProcStat();
  if (!ps) return common::Status::Error(ps.error());
  ProcStatHistory().Push(std::move(*ps));
  return {};
}

ProcStatPair GetProcStats() { return ProcStatHistory().Snapshot(); }
bool CpuPrepared() { return ProcStatHistory().Prepared(); }

// Each of these calls takes its own snapshot, so two calls in a row may straddle an update; for
// figures of one interval, call GetProcStats once and pass the pair to CpuPercent.
double cpuUsage(std::string_view name) { return CpuPercent(GetProcStats(), name, CpuField::Busy); }
double cpuIdleUsage(std::string_view name) { return CpuPercent(GetProcStats(), name, CpuField::Idle); }
double cpuIowait(std::string_view name) { return CpuPercent(GetProcStats(), name, CpuField::Iowait); }
double cpuIrq(std::string_view name) { return CpuPercent(GetProcStats(), name, CpuField::Irq); }
double cpuSoftIrq(std::string_view name) { return CpuPercent(GetProcStats(), name, CpuField::SoftIrq); }
double cpuUser(std::string_view name) { return CpuPercent(GetProcStats(), name, CpuField::User); }
double cpuNice(std::string_view name) { return CpuPercent(GetProcStats(), name, CpuField::Nice); }
double cpuSystem(std::string_view name) { return CpuPercent(GetProcStats(), name, CpuField::System); }
double cpuSteal(std::string_view name) { return CpuPercent(GetProcStats(), name, CpuField::Steal); }
double cpuGuest(std::string_view name) { return CpuPercent(GetProcStats(), name, CpuField::Guest); }

}  // namespace agent::toolkits::sys
