/*
 * Runs the collector table on a schedule. Collect starts a thread per non-empty row; its loop in
 * collect waits for the ticker and hands the pass to runTick, which calls the row's collectors in
 * order, merges their lists, stamps the values and puts them on the shared metric queue. The stop
 * token is checked in the waits and by the queue, not inside a collector.
 */
#include "agent/cron/collect.h"

#include <chrono>
#include <iterator>

#include "agent/cache/receive_data.h"
#include "agent/config/config.h"
#include "agent/stats/counters.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "common/base/thread_name.h"
#include "common/base/ticker.h"
#include "corvane/log/log.h"
#include "corvane/log/repeat_limiter.h"

namespace agent::cron {
namespace {

using std::chrono::seconds;
namespace log = corvane::log;

void updateBuildInLatency(common::SysTime t0) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(common::Now() - t0).count();
  stats::BuiltInCurrentLatency.store(ms, std::memory_order_relaxed);
  stats::RaiseMax(stats::BuiltInMaxLatency, ms);
}

// One tick of a row, stamped `ts` (t0 in whole seconds). Returns false when
// stopped while waiting on the queue.
bool runTick(const funcs::FuncsAndInterval& row, common::SysTime t0, int64_t ts, std::stop_token st) {
  // Values are gathered from the whole row before any is queued, so a failed or empty collector
  // costs just its own values.
  model::MetricList items;
  for (const funcs::Collector& c : row.Fs) {
    model::CollectResult got = c.fn();
    if (!got) {
      log::ERRORF("[cron][collect] items is nil, func name: %s\n", GetFunctionName(c.name));
      continue;
    }
    if (got->empty()) {
      log::INFOF("[cron][collect] items length is 0, func name: %s\n", GetFunctionName(c.name));
      continue;
    }
    if (items.empty()) {
      items = std::move(*got);
    } else {
      items.insert(items.end(), std::make_move_iterator(got->begin()), std::make_move_iterator(got->end()));
    }
  }
  // Counts what was collected, including values that are dropped below for want of a queue. The
  // latency is also taken here, so time spent waiting on the queue is left out of it.
  stats::BuiltInProcesNum.fetch_add(static_cast<int64_t>(items.size()), std::memory_order_relaxed);
  updateBuildInLatency(t0);
  if (items.empty()) return true;

  const auto receiver = cache::ReceiveDataCache;
  if (!receiver) {
    log::ERRORF("[cron][collect] metric queue is not created, %d values dropped\n", items.size());
    return true;
  }
  const std::string ip = config::Config()->ip;
  for (model::MetricValuePtr& v : items) {
    v->Endpoint = ip;
    v->Timestamp = ts;
    v->Frequency = row.Interval;
    // The values are moved out one by one; when stopped midway, the rest are discarded and
    // LastUploadTime stays as it was.
    if (!receiver->AddData(std::move(v), st)) return false;
  }
  stats::LastUploadTime.store(common::UnixSeconds(), std::memory_order_relaxed);
  return true;
}

}  // namespace

std::vector<std::jthread> Collect() {
  std::vector<std::jthread> tasks;
  // No stop token is passed, so the caller is blocked for the full second. transfer.enabled is
  // then read once; enabling it later starts nothing.
  common::SleepFor(seconds(1));
  if (!config::Config()->transfer.enabled) {
    log::WARNF("[cron][Collect] transfer is disable");
    return tasks;
  }
  for (const funcs::FuncsAndInterval& row : funcs::Mappers) {
    if (row.Fs.empty()) continue;  // no collector of this row is built in
    // The row is copied so the task does not depend on the table. The number counts started tasks,
    // not rows: if the second of three rows is empty, the others are collect-0 and collect-1.
    tasks.emplace_back([row, name = "collect-" + std::to_string(tasks.size())](std::stop_token st) {
      common::SetThreadName(name);
      collect(row, st);
    });
  }
  return tasks;
}

void collect(const funcs::FuncsAndInterval& row, std::stop_token st) {
  const log::TaskRepeatLimit quiet_repeats;
  const int64_t period_s = row.Interval < 1 ? 60 : row.Interval;
  // The random start spreads the rows out so that they do not all collect at the same moment. The
  // ticker is created after it, so its deadlines keep that offset.
  if (!common::SleepFor(seconds(common::RandInt(period_s)), st)) return;
  common::Ticker ticker{seconds(period_s)};
  int64_t last_ts = -1;
  while (ticker.Wait(st)) {
    const common::SysTime t0 = common::Now();
    const int64_t ts = std::chrono::duration_cast<seconds>(t0.time_since_epoch()).count();
    // A late tick followed at once by the collapsed one would send every
    // series of the row twice under one timestamp.
    if (ts == last_ts) {
      log::DEBUGF("[cron][collect] pass skipped: timestamp %d was the previous pass's, period %d s\n", ts, period_s);
      continue;
    }
    // Recorded before the pass runs, so a pass that yields nothing still claims its second.
    last_ts = ts;
    if (!runTick(row, t0, ts, st)) return;
  }
}

// Scans from the end: separators at the tail are skipped first, then the piece before them is
// taken. "agent/funcs.CpuMetrics" split at "." gives "CpuMetrics", "a.b." gives "b", and a name
// made of separators alone gives an empty string.
std::string GetFunctionName(std::string_view name, std::string_view separators) {
  if (separators.empty()) return std::string(name);
  size_t end = name.size();
  while (end > 0 && separators.find(name[end - 1]) != std::string_view::npos) --end;
  size_t begin = end;
  while (begin > 0 && separators.find(name[begin - 1]) == std::string_view::npos) --begin;
  return std::string(name.substr(begin, end - begin));
}

}  // namespace agent::cron
