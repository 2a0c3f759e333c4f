/*
 * Ranks processes by the CPU time used between two walks of /proc. Top keeps the previous walk in
 * a static, obtains a newer one and passes both to RankTop, which subtracts tick counts, sorts,
 * and fills in user, name and open files for the leaders only. The newer walk then becomes the
 * baseline of the next call, so each call measures the time since the last successful one.
 */
#include "agent/toolkits/sys/top.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "agent/toolkits/sys/proc_one.h"
#include "agent/toolkits/sys/proc_share.h"
#include "agent/toolkits/sys/proc_stats_walk.h"
#include "corvane/log/log.h"

namespace agent::toolkits::sys {

// Prints and parses back, so the value matches the printed text: 12.34 becomes 12.3.
double OneDecimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return std::strtod(buf, nullptr);
}

std::vector<TopUsage> RankTop(const ProcList& before, const ProcList& now, double seconds, std::size_t n) {
  struct Prev {
    uint64_t ticks, start;
  };
  std::unordered_map<int32_t, Prev> prev;
  prev.reserve(before.procs.size());
  for (const auto& p : before.procs) prev.emplace(p.Pid, Prev{p.CpuTicks, p.StartTicks});

  struct Ranked {
    // Points into now.procs, which must stay unchanged while the ranking is in use.
    const ProcEntry* e;
    uint64_t ticks;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(now.procs.size());
  for (const auto& p : now.procs) {
    uint64_t used = p.CpuTicks;
    // The start time tells a reused id from the same process, and the tick comparison keeps the
    // unsigned subtraction from wrapping. 500 ticks before and 530 now give 30; with a different
    // start time all 530 count.
    if (auto it = prev.find(p.Pid);
        it != prev.end() && it->second.start == p.StartTicks && p.CpuTicks >= it->second.ticks) {
      used -= it->second.ticks;
    }
    ranked.push_back({&p, used});
  }
  // /proc lists ids in ascending order; a stable sort keeps that among equals.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.ticks > b.ticks; });

  const double hz = static_cast<double>(TicksPerSecond());
  std::vector<TopUsage> out;
  std::unordered_map<uint32_t, std::string> user_names;
  int unreadable = 0;
  // `i` advances over skipped processes too, so a dropped one is not replaced by the next in rank
  // and the result may be shorter than n.
  for (std::size_t i = 0; i < ranked.size() && i < n; ++i) {
    const ProcEntry* e = ranked[i].e;
    // Entries of the lighter walk learn their user and name only here.
    ProcEntry completed;
    if (e->Name.empty()) {
      // `now` is const and may be shared, so the missing fields are filled in on a copy that lives
      // until the end of this iteration.
      completed = *e;
      if (!CompleteEntry(completed, user_names)) {
        ++unreadable;
        continue;
      }
      e = &completed;
    }
    const auto files = ReportedOpenFiles(e->Pid);
    if (!files) {
      ++unreadable;
      continue;
    }
    TopUsage u;
    u.Pid = static_cast<uint32_t>(e->Pid);
    u.Process = e->Name;
    u.User = e->User;
    // 30 ticks at 100 per second over 2 seconds give 15.0; an interval of zero or less reports 0
    // instead of dividing.
    u.Cpu = seconds > 0 ? OneDecimal(static_cast<double>(ranked[i].ticks) / hz / seconds * 100) : 0;
    u.Mem =
        now.MemTotalKiB ? OneDecimal(static_cast<double>(e->RssKiB) * 100 / static_cast<double>(now.MemTotalKiB)) : 0;
    u.File = static_cast<double>(*files);
    out.push_back(std::move(u));
  }
  if (unreadable > 0) corvane::log::DEBUGF("[sys][Top] %d processes skipped: ended or unreadable", unreadable);
  return out;
}

common::Result<std::vector<TopUsage>> Top() {
  static std::mutex mu;
  static ProcListPtr last;
  // Held through the walks and the first call's sleep, so concurrent callers wait and never see
  // `last` half updated.
  std::lock_guard lk(mu);
  // A full walk another collector took this tick serves; otherwise the
  // lighter walk does, as only the leading five need more than the stat file.
  auto walk = [](std::chrono::milliseconds max_age) -> common::Result<ProcListPtr> {
    if (auto shared = SharedProcessListIfRecent(max_age)) return shared;
    auto light = ReadProcessStats();
    if (!light) return common::Status::Error(light.error());
    return ProcListPtr(std::make_shared<const ProcList>(std::move(*light)));
  };
  // Without a baseline there is nothing to subtract, so the first call takes one and lets 200 ms
  // pass.
  if (!last) {
    auto first = walk(std::chrono::milliseconds(0));
    if (!first) return common::Status::Error(first.error());
    last = *first;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  auto cur = walk(kSameTickAge);
  // A walk no newer than the previous one measures no interval: take a new one.
  if (cur && (*cur)->TakenAt <= last->TakenAt) cur = walk(std::chrono::milliseconds(0));
  // Returning before `last` is replaced keeps the old baseline, so the next call measures over the
  // longer interval.
  if (!cur) return common::Status::Error(cur.error());
  const double seconds = std::chrono::duration<double>((*cur)->TakenAt - last->TakenAt).count();
  auto out = RankTop(*last, **cur, seconds, 5);
  last = *cur;
  return out;
}

}  // namespace agent::toolkits::sys
