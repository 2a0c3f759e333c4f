#include "agent/toolkits/sys/cpu_stat.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "agent/toolkits/sys/num_parse.h"
#include "common/file/file.h"
#include "corvane/log/log.h"

namespace agent::toolkits::sys {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CpuUsage parseCpuFields(std::string_view line, std::size_t pos) {
  CpuUsage cu;
  uint64_t* const by_position[] = {&cu.User, &cu.Nice,    &cu.System, &cu.Idle, &cu.Iowait,
                                   &cu.Irq,  &cu.SoftIrq, &cu.Steal,  &cu.Guest};
  // A field that fails to parse still occupies its position.
  for (std::size_t index = 0;; ++index) {
    auto field = NextField(line, pos);
    if (field.empty()) break;
    auto v = ParseUint64(field);
    if (!v) {
      corvane::log::WARN("[funcs][parseCpuFields] strconv.ParseUint failed:", v.error());
      continue;
    }
    cu.Total += *v;
    if (index < std::size(by_position)) *by_position[index] = *v;
  }
  return cu;
}

// Stores the parser's result even on failure: 0 for text, the maximum when out
// of range.
uint64_t parseCounter(std::string_view field) {
  auto v = ParseUint64(field);
  if (v) return *v;
  return v.error().find("out of range") != std::string::npos ? std::numeric_limits<uint64_t>::max() : 0;
}

void parseLine(std::string_view line, ProcStat& ps) {
  std::size_t pos = 0;
  auto name = NextField(line, pos);
  std::size_t after_name = pos;
  auto first = NextField(line, pos);
  if (first.empty()) return;  // fewer than two fields
  if (name.substr(0, 3) == "cpu") {
    auto cu = std::make_shared<CpuUsage>(parseCpuFields(line, after_name));
    auto it = ps.Cpus.find(name);
    if (it == ps.Cpus.end()) {
      ps.Cpus.emplace(std::string(name), std::move(cu));
    } else {
      it->second = std::move(cu);
    }
  } else if (name == "ctxt") {
    ps.Ctxt = parseCounter(first);
  } else if (name == "processes") {
    ps.Processes = parseCounter(first);
  } else if (name == "procs_running") {
    ps.ProcsRunning = parseCounter(first);
  } else if (name == "procs_blocked") {
    ps.ProcsBlocked = parseCounter(first);
  }
}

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

}  // namespace

ProcStat ParseProcStat(std::string_view text) {
  ProcStat ps;
  common::file::LineReader reader(text);
  std::string_view line;
  while (reader.ReadLine(line)) parseLine(line, ps);
  return ps;
}

common::Result<ProcStat> CurrentProcStat() {
  auto text = common::file::ToString(common::file::HostPath("/proc/stat"));
  if (!text) {
    corvane::log::ERROR("[funcs][CurrentProcStat] read /proc/stat failed:", text.error());
    return common::Status::Error(text.error());
  }
  return ParseProcStat(*text);
}

void CpuStatHistory::Push(ProcStat sample) {
  auto fresh = std::make_shared<ProcStat>(std::move(sample));
  std::unique_lock lk(mu_);
  // While a CPU's counters stand still, keep the pair of its last moving
  // interval so its percentages repeat instead of dividing zero by zero.
  if (slots_[0] && slots_[1]) {
    auto& newest = slots_[0]->Cpus;
    auto& older = slots_[1]->Cpus;
    for (auto& [name, usage] : fresh->Cpus) {
      auto n0 = newest.find(name);
      if (n0 == newest.end() || n0->second->Total != usage->Total) continue;
      usage = n0->second;
      auto n1 = older.find(name);
      if (n1 != older.end()) n0->second = n1->second;
    }
  }
  slots_[1] = std::move(slots_[0]);
  slots_[0] = std::move(fresh);
}

bool CpuStatHistory::Prepared() const {
  std::shared_lock lk(mu_);
  return slots_[1] != nullptr;
}

std::array<std::shared_ptr<const ProcStat>, 2> CpuStatHistory::Snapshot() const {
  std::shared_lock lk(mu_);
  std::array<std::shared_ptr<const ProcStat>, 2> out;
  for (std::size_t i = 0; i < 2; ++i) {
    if (slots_[i]) out[i] = std::make_shared<const ProcStat>(*slots_[i]);
  }
  return out;
}

double CpuStatHistory::Percent(std::string_view name, CpuField field) const {
  uint64_t total_new, total_old, new_v, old_v;
  {
    std::shared_lock lk(mu_);
    if (!slots_[0] || !slots_[1]) return kNaN;
    auto n = slots_[0]->Cpus.find(name);
    auto o = slots_[1]->Cpus.find(name);
    if (n == slots_[0]->Cpus.end() || o == slots_[1]->Cpus.end()) return kNaN;
    const CpuUsage& nu = *n->second;
    const CpuUsage& ou = *o->second;
    total_new = nu.Total;
    total_old = ou.Total;
    new_v = FieldOf(nu, field);
    old_v = FieldOf(ou, field);
  }
  if (field == CpuField::Iowait && new_v < old_v) {
    // The kernel's iowait counter can run backwards.
    corvane::log::WARNF("[funcs][cpuIowait] procStatHistory[0].Cpu.Iowait is less than procStatHistory[1].Cpu.Iowait");
    return 0;
  }
  const double d_total = static_cast<double>(total_new - total_old);
  const double d_field = static_cast<double>(new_v - old_v);
  if (field == CpuField::Busy) return 100 * (d_total - d_field) / d_total;
  return 100 * d_field / d_total;
}

void CpuStatHistory::ForEachComparableCpu(const std::function<void(const std::string&, uint64_t)>& fn) const {
  std::shared_lock lk(mu_);
  if (!slots_[0] || !slots_[1]) return;
  const auto& older = slots_[1]->Cpus;
  for (const auto& [name, usage] : slots_[0]->Cpus) {
    if (older.find(name) != older.end()) fn(name, usage->Total);
  }
}

void CpuStatHistory::Clear() {
  std::unique_lock lk(mu_);
  slots_ = {};
}

CpuStatHistory& ProcStatHistory() {
  static CpuStatHistory* history = new CpuStatHistory();
  return *history;
}

common::Status UpdateCpuStat() {
  auto ps = CurrentProcStat();
  if (!ps) return common::Status::Error(ps.error());
  ProcStatHistory().Push(std::move(*ps));
  return {};
}

std::array<std::shared_ptr<const ProcStat>, 2> GetProcStats() { return ProcStatHistory().Snapshot(); }
bool CpuPrepared() { return ProcStatHistory().Prepared(); }

double cpuUsage(std::string_view name) { return ProcStatHistory().Percent(name, CpuField::Busy); }
double cpuIdleUsage(std::string_view name) { return ProcStatHistory().Percent(name, CpuField::Idle); }
double cpuIowait(std::string_view name) { return ProcStatHistory().Percent(name, CpuField::Iowait); }
double cpuIrq(std::string_view name) { return ProcStatHistory().Percent(name, CpuField::Irq); }
double cpuSoftIrq(std::string_view name) { return ProcStatHistory().Percent(name, CpuField::SoftIrq); }
double cpuUser(std::string_view name) { return ProcStatHistory().Percent(name, CpuField::User); }
double cpuNice(std::string_view name) { return ProcStatHistory().Percent(name, CpuField::Nice); }
double cpuSystem(std::string_view name) { return ProcStatHistory().Percent(name, CpuField::System); }
double cpuSteal(std::string_view name) { return ProcStatHistory().Percent(name, CpuField::Steal); }
double cpuGuest(std::string_view name) { return ProcStatHistory().Percent(name, CpuField::Guest); }

}  // namespace agent::toolkits::sys
