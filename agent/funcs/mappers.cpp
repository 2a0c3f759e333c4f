/*
 * Maps collector names to functions and lays them out in a fixed table of rows with periods. The
 * name ties the parts together: BuiltinCollectors gives its function, Plan() its row, its place
 * there and its kind of period. EnabledCollectors yields a reduced copy of the map, and
 * BuildMappers fills the planned rows from the map it is given. The result replaces Mappers
 * without a lock, so the build has to finish before another thread reads the table.
 */
#include "agent/funcs/mappers.h"

#include "agent/config/config.h"
#include "agent/config/config_fields.h"
#include "agent/funcs/agent_addr_metrics.h"
#include "agent/funcs/agent_metrics.h"
#include "agent/funcs/agent_retry_metrics.h"
#include "agent/funcs/cpu_metrics.h"
#include "agent/funcs/df_metrics.h"
#include "agent/funcs/filled_data_metrics.h"
#include "agent/funcs/iostats_metrics.h"
#include "agent/klog/kernel_log.h"
#include "agent/funcs/loadavg_metrics.h"
#include "agent/funcs/mem_metrics.h"
#include "agent/funcs/net_metrics.h"
#include "agent/funcs/open_file_num.h"
#include "agent/funcs/process_metrics.h"
#include "agent/funcs/process_percent.h"
#include "agent/funcs/tcp_state_metrics.h"
#include "agent/funcs/top_metrics.h"

namespace agent::funcs {

std::vector<FuncsAndInterval> Mappers;

const CollectorFns& BuiltinCollectors() {
  // One line per collector; its row and position are fixed by Plan().
  static const CollectorFns fns = {
      {"agent/funcs.PortMetrics", PortMetrics},
      {"agent/funcs.ProcessMetricsSafe", ProcessMetricsSafe},
      {"agent/funcs.IOStatsMetrics", IOStatsMetrics},
      {"agent/funcs.Top", Top},
      {"agent/funcs.SocketStatSummaryMetrics", SocketStatSummaryMetrics},
      {"agent/funcs.LoadAvgMetrics", LoadAvgMetrics},
      {"agent/funcs.MemMetrics", MemMetrics},
      {"agent/funcs.CpuMetrics", CpuMetrics},
      {"agent/funcs.NetMetrics", NetMetrics},
      {"agent/funcs.DfMetrics", DfMetrics},
      {"agent/funcs.AgentMetrics", AgentMetrics},
      {"agent/funcs.ProcessPercent", ProcessPercent},
      {"agent/funcs.AgentAddrResolution", AgentAddrResolution},
      {"agent/funcs.AgentRetry", AgentRetry},
      {"agent/funcs.FilledDataMetrics", FilledDataMetrics},
      {"agent/funcs.OpenFileNum", OpenFileNum},
      {"agent/funcs.KernelLog", klog::KernelLog},
  };
  return fns;
}

// Works on a copy, so the built-in map stays whole for the check below. Names are appended to
// `unknown` without clearing it first, and it must not be null if a name may fail to match.
CollectorFns EnabledCollectors(const std::vector<std::string>& disabled, std::vector<std::string>* unknown) {
  CollectorFns out = BuiltinCollectors();
  for (const std::string& name : disabled) {
    // A name without a dot counts as short: CpuMetrics becomes agent/funcs.CpuMetrics. One with a
    // dot is used as given.
    const std::string qualified = name.find('.') == std::string::npos ? "agent/funcs." + name : name;
    // The second test tells a repeated name from an unknown one: when CpuMetrics is listed twice,
    // the second erase removes nothing, but the built-in map still has it.
    if (out.erase(qualified) == 0 && !BuiltinCollectors().contains(qualified)) unknown->push_back(name);
  }
  return out;
}

namespace {

enum class Period { kTransfer, kDiskio, kLoad, kMem, kCpu, kNet, kAgent };

struct RowPlan {
  std::vector<const char*> names;  // calling order
  Period period;
};

// Row order matters: it is the order in which the rows' tasks start.
const std::vector<RowPlan>& Plan() {
  // A collector gets into the table only if its name stands here; an entry in BuiltinCollectors
  // alone gives it no row. Names must equal the map keys exactly, since BuildMappers passes over
  // one it cannot find without a message.
  static const std::vector<RowPlan> plan = {
      {{"agent/funcs.PortMetrics", "agent/funcs.ProcessMetricsSafe"}, Period::kTransfer},
      {{"agent/funcs.IOStatsMetrics"}, Period::kDiskio},
      {{"agent/funcs.Top", "agent/funcs.SocketStatSummaryMetrics"}, Period::kTransfer},
      {{"agent/funcs.LoadAvgMetrics"}, Period::kLoad},
      {{"agent/funcs.MemMetrics"}, Period::kMem},
      {{"agent/funcs.CpuMetrics"}, Period::kCpu},
      {{"agent/funcs.NetMetrics"}, Period::kNet},
      {{"agent/funcs.DfMetrics"}, Period::kTransfer},
      {{"agent/funcs.AgentMetrics"}, Period::kAgent},
      {{"agent/funcs.ProcessPercent"}, Period::kTransfer},
      {{"agent/funcs.AgentAddrResolution"}, Period::kTransfer},
      {{"agent/funcs.AgentRetry"}, Period::kTransfer},
      {{"agent/funcs.FilledDataMetrics"}, Period::kTransfer},
      {{"agent/funcs.KernelLog"}, Period::kTransfer},
      {{"agent/funcs.OpenFileNum"}, Period::kTransfer},
  };
  return plan;
}

}  // namespace

const std::vector<FuncsAndInterval>& BuildMappers(const CollectorFns& available) {
  // One configuration object is held for the whole build, so the periods of all rows come from it.
  const auto cfg = config::Config();
  auto period_of = [&](Period p) -> int64_t {
    switch (p) {
      case Period::kTransfer:
        return config::Effective(*cfg, "transfer.interval");
      case Period::kDiskio:
        return config::Effective(*cfg, "interval.diskio");
      case Period::kLoad:
        return config::Effective(*cfg, "interval.load");
      case Period::kMem:
        return config::Effective(*cfg, "interval.mem");
      case Period::kCpu:
        return config::Effective(*cfg, "interval.cpu");
      case Period::kNet:
        return config::Effective(*cfg, "interval.net");
      case Period::kAgent:
        return config::Effective(*cfg, "interval.agent");
    }
    // Each enumerator returns inside the switch. One added without a case of its own would get 60
    // seconds here.
    return 60;
  };

  std::vector<FuncsAndInterval> rows;
  rows.reserve(Plan().size());
  for (const RowPlan& plan : Plan()) {
    FuncsAndInterval row;
    row.Interval = period_of(plan.period);
    for (const char* name : plan.names) {
      // An entry holding an empty std::function is left out too, since calling one throws
      // std::bad_function_call.
      if (auto it = available.find(name); it != available.end() && it->second) row.Fs.push_back({name, it->second});
    }
    rows.push_back(std::move(row));
  }
  // The rows are completed locally and then moved in, so a repeated build replaces the old table
  // and invalidates references to its rows.
  Mappers = std::move(rows);
  return Mappers;
}

}  // namespace agent::funcs
