/*
 * Builds the statistics answer as one JSON text, from the inside out. The small helpers turn a
 * counter, a number or a map into a JSON fragment; setStatsuntime encodes the fragments of each
 * group and then the map of groups. The values held in a Members map are therefore already JSON,
 * so plain text has to be quoted before it is stored there. Counters are loaded one by one while
 * the answer is built, so it is not a snapshot of a single instant.
 */
#include "agent/http/inspect/stats_object.h"

#include <cstdlib>
#include <map>
#include <string_view>

#include "agent/grpc/grpc_cache.h"
#include "agent/http/inspect/proc_facts.h"
#include "agent/plugins/plugin_stats.h"
#include "agent/stats/counters.h"
#include "common/json/encode.h"

namespace agent::http {
namespace {

using common::json::EncodeObject;
using Members = std::map<std::string, std::string>;

// The labels are fixed, so "retry.request" becomes
// "skywatch3.retry.request{module=agent,type=gauge,interface=Update,protocol=grpc}". A change to
// this text renames each metric built through it.
std::string Key(std::string_view name) {
  return "skywatch3." + std::string(name) + "{module=agent,type=gauge,interface=Update,protocol=grpc}";
}

std::string Int(const stats::Counter& c) { return std::to_string(c.load()); }

// When the encoder yields no text for `v`, "0" stands in, so the member still has a value.
std::string Float(double v) { return common::json::EncodeFloat(v).value_or("0"); }

std::string ConnNums(const grpc::GrpcCache& pool) {
  Members out;
  for (const auto& [addr, n] : pool.GetConnNums()) out[addr] = std::to_string(n);
  return EncodeObject(out);
}

std::string ConnTimes(const grpc::GrpcCache& pool) {
  Members out;
  for (const auto& [addr, times] : pool.GetConnInfo()) {
    // The array is put together by hand: a comma goes before each element but the first, so an
    // address without times gives "[]".
    std::string list = "[";
    for (size_t i = 0; i < times.size(); ++i) {
      if (i) list += ',';
      common::json::AppendString(&list, times[i]);
    }
    out[addr] = list + "]";
  }
  return EncodeObject(out);
}

std::string PluginMap(const plugins::PluginStatMap& m) {
  Members out;
  for (const auto& [name, n] : m) out[name] = std::to_string(n);
  return EncodeObject(out);
}

}  // namespace

std::string setStatsuntime() {
  using namespace agent::stats;
  // Loaded once into locals so that the rows of the "data" group agree: the total, the plugin
  // share and the failed number all come from the same loads.
  const int64_t built_in = BuiltInProcesNum.load();
  const int64_t plugin = PluginProcesNum.load();
  const int64_t success = TransferSuccessNum.load();

  Members groups;
  groups["transferconninfo"] = EncodeObject({
      {Key("create.grpc.transfer.connections"), Int(TransferCreateGrpcConnections)},
      {Key("current.grpc.transfer.connections.num"), ConnNums(grpc::GGrpcCache())},
      {Key("current.grpc.transfer.connections.time"), ConnTimes(grpc::GGrpcCache())},
  });
  groups["hbsconninfo"] = EncodeObject({
      {Key("create.grpc.hbs.connections"), Int(HbsCreateGrpcConnections)},
      {Key("current.grpc.hbs.connections.num"), ConnNums(grpc::HbsGrpcCache())},
      {Key("current.grpc.hbs.connections.time"), ConnTimes(grpc::HbsGrpcCache())},
  });
  groups["buildin"] = EncodeObject({
      {Key("collect.build.in.data"), std::to_string(built_in)},
      {Key("collect.build.current.latency"), Int(BuiltInCurrentLatency)},
      {Key("collect.build.max.latency"), Int(BuiltInMaxLatency)},
  });
  groups["plugin"] = EncodeObject({
      {Key("collect.plugin.current.latency"), PluginMap(plugins::GetCurrentLatencyMap())},
      {Key("collect.plugin.max.latency"), PluginMap(plugins::GetMaxLantencyMap())},
      {Key("collect.plugin.failed.num"), PluginMap(plugins::GetFailedNumMap())},
  });
  // Failed is the distance between collected and sent: 100 built-in, 20 plugin and 115 successes
  // give a total of 120 and 5 failed. The counters are loaded separately and may move in between,
  // and the absolute value keeps the result from going negative: 123 successes give 3.
  groups["data"] = EncodeObject({
      {Key("collect.total.data"), std::to_string(built_in + plugin)},
      {Key("collect.success.data"), std::to_string(success)},
      {Key("collect.failed.data"), Float(static_cast<double>(std::llabs(built_in + plugin - success)))},
      {Key("collect.plugin.data"), std::to_string(plugin)},
      {Key("retry.request"), Int(TransferRetryNum)},
      {Key("gray.retry.request"), Int(TransferGrayRetryNum)},
  });
  groups["thirdpart"] = EncodeObject({
      {Key("thirdpart.success.data"), Int(ThirdPartSuccessNum)},
      {Key("thirdpart.failed.req"), Int(ThirdPartFailedNum)},
      {Key("thirdpart.invalid.points"), Int(ThirdPartInvalidPoints)},
      {Key("thirdpart.transfer.current.latency"), Int(ThirdPartCurrentLatency)},
      {Key("thirdpart.transfer.max.latency"), Int(ThirdPartMaxLatency)},
      {Key("thirdpart.gray.success.data"), Int(ThirdPartGraySuccessNum)},
      {Key("thirdpart.gray.transfer.current.latency"), Int(ThirdPartGrayCurrentLatency)},
      {Key("thirdpart.gray.transfer.max.latency"), Int(ThirdPartGrayMaxLatency)},
      {Key("thirdpart.gray.failed.req"), Int(ThirdPartGrayFailedNum)},
      {Key("thirdpart.gray.invalid.points"), Int(ThirdPartGrayInvalidPoints)},
  });
  groups["transfer"] = EncodeObject({
      {Key("collect.transfer.current.latency"), Int(TransferCurrentLatency)},
      {Key("collect.transfer.max.latency"), Int(TransferMaxLatency)},
  });
  // A fact that cannot be read is left out; the others stay.
  Members proc = {{Key("collect.LastUploadTime"), Int(LastUploadTime)}};
  if (auto m = GetMemUsage()) proc[Key("collect.memUsage(m)")] = std::to_string(*m);
  if (auto c = GetCPUPercent()) proc[Key("collect.cpuPercent")] = Float(*c);
  if (auto t = GetTaskNum()) proc[Key("collect.taskNum")] = std::to_string(*t);
  // The start time is text and must be quoted here; the other facts are numbers and go in as
  // digits.
  if (auto s = GetCreateTime()) proc[Key("collect.startTime")] = common::json::EncodeString(*s);
  groups["proc"] = EncodeObject(proc);
  // The map is ordered by key, so the order in which the groups are assigned above does not
  // matter.
  return EncodeObject(groups);
}

}  // namespace agent::http
