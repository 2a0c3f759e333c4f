/*
 * Carries out one run of a plugin: checks its scripts, starts the first of them as a child process
 * with a time limit and output limits, then decodes its stdout as JSON and sends the values
 * through the current transport. PluginRun drives the sequence and returns at the first step that
 * fails; SendValues picks the decoder and the sender by report type. A guard object created at the
 * start records latency and outcome on every return.
 */
#include "agent/plugins/plugin_run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/config/config.h"
#include "agent/model/transport.h"
#include "agent/plugins/plugin_stats.h"
#include "agent/plugins/script_check.h"
#include "agent/plugins/script_name.h"
#include "agent/stats/counters.h"
#include "agent/toolkits/sys/cmd_run.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "common/base/user_identity.h"
#include "common/file/file.h"
#include "common/json/decode.h"
#include "common/json/encode.h"
#include "corvane/log/log.h"

namespace agent::plugins {
namespace {

namespace log = corvane::log;
using common::json::Value;

// Output quoted in a log line is cut here, so a huge script output cannot
// flood the log.
constexpr size_t kLoggedOutputBytes = 4096;

// Keeps empty pieces: "a,,b" gives three, and an empty string gives one empty piece, so the result
// has a front element whatever the input.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return out;
    start = pos + 1;
  }
}

// Text of 5000 bytes becomes its first 4096 bytes followed by "... (5000 bytes)"; text of exactly
// 4096 bytes is kept whole.
std::string Quoted(std::string_view out) {
  if (out.size() <= kLoggedOutputBytes) return std::string(out);
  return std::string(out.substr(0, kLoggedOutputBytes)) + "... (" + std::to_string(out.size()) + " bytes)";
}

// The list entries of `out`; null reads as an empty list.
common::Result<std::vector<const Value*>> Entries(const Value& root) {
  // The pointers refer into `root`, so the parsed document must outlive the returned list.
  std::vector<const Value*> entries;
  if (root.is_null()) return entries;
  if (!root.is_array()) {
    return common::Status::Error("cannot decode " + std::string(common::json::TypeName(root)) + " into a list");
  }
  for (const Value& e : root) entries.push_back(&e);
  return entries;
}

common::Status EntryIsObject(const Value& e, size_t i) {
  if (e.is_object()) return {};
  return common::Status::Error("entry " + std::to_string(i) + ": cannot decode " +
                               std::string(common::json::TypeName(e)) + " into a value");
}

void SendValues(const model::PluginItem& item, const std::string& command, int64_t job_id, std::string_view out) {
  const auto cfg = config::Config();
  const int64_t now = common::UnixSeconds();
  const auto send = model::CurrentTransport();
  switch (item.ReportType) {
    case 2:
      log::INFOF("[plugins][PluginRun] exec plugin:%s success,jobid:%d", command, job_id);
      return;
    case 0: {
      int64_t decoded = 0;
      auto values = DecodeNumericValues(out, &decoded);
      // Added before the failure test, so the entries of a list that parsed are counted even when
      // one of them does not decode.
      stats::PluginProcesNum.fetch_add(decoded);
      if (!values) {
        log::ERRORF("[plugins][PluginRun] json.Unmarshal stdout of %s fail. error:%s stdout: \n%s", command,
                    values.error(), Quoted(out));
        updateFailedNum(item);
        return;
      }
      // The plugin's settings and this host override what the script wrote in these four fields;
      // Tags, Value and MetricType stay as the script gave them.
      for (auto& v : *values) {
        v->Metric = item.MetricName;
        v->Endpoint = cfg->ip;
        v->Timestamp = now;
        v->Frequency = item.Frequency;
      }
      // Appended after the loop, which would otherwise overwrite its metric name. An empty list
      // therefore still sends this one point, with value 1 for a run that finished.
      values->push_back(generatePluginTimeoutPoint(1, item, now));
      (void)send->update(*values, 0);
      // The gray tier gets the same list, point included. Both send results are dropped, so a
      // failed delivery does not mark the run as failed.
      if (!cfg->transfer.gray.empty()) (void)send->update_gray(*values);
      return;
    }
    case 1: {
      auto values = DecodeTextValues(out);
      if (!values) {
        log::ERRORF("[plugins][PluginRun] json.Unmarshal stdout of %s fail. error:%s stdout: \n%s", command,
                    values.error(), Quoted(out));
        return;
      }
      for (auto& v : *values) {
        v.Metric = item.MetricName;
        v.Endpoint = cfg->ip;
        v.Timestamp = now;
      }
      (void)send->string_update(*values);
      return;
    }
    default:
      log::WARN("[plugins][PluginRun] plugin.ReportType illegal");
      return;
  }
}

// The user scripts run as (plugin.user), looked up afresh for each run so a
// changed group list takes effect; nullopt inside: the agent's own user.
common::Result<std::optional<common::UserIdentity>> ScriptUser() {
  const std::string name = config::Config()->plugin.user;
  if (name.empty()) return std::optional<common::UserIdentity>();
  auto id = common::LookupUser(name);
  if (!id) return common::Status::Error("plugin.user " + name + ": " + id.error());
  return std::optional<common::UserIdentity>(std::move(*id));
}

// updateLatency on every way out of a run, and whether the run failed (any
// failure counted while it ran).
struct LatencyGuard {
  // The members are initialized in this order, so `item` is bound before the failure count is read
  // through it. With a count of 4 at the start and 5 at the end, the run is noted as failed.
  common::SysTime start;
  const model::PluginItem& item;
  int64_t failed_before = FailedRuns(item.ScriptName);
  ~LatencyGuard() {
    updateLatency(start, item);
    noteLastRun(item, FailedRuns(item.ScriptName) > failed_before);
  }
};

}  // namespace

// All or nothing: one bad entry fails the whole list. `decoded` is set once the list is known and
// before its entries are read, so a list of three with a bad second entry returns an error and a
// count of 3. Text that does not parse leaves it 0.
common::Result<model::MetricList> DecodeNumericValues(std::string_view out, int64_t* decoded) {
  *decoded = 0;
  auto root = common::json::Parse(out);
  if (!root) return common::Status::Error(root.error());
  auto entries = Entries(*root);
  if (!entries) return common::Status::Error(entries.error());
  *decoded = static_cast<int64_t>(entries->size());
  model::MetricList values;
  values.reserve(entries->size());
  for (size_t i = 0; i < entries->size(); ++i) {
    const Value& e = *(*entries)[i];
    if (auto st = EntryIsObject(e, i); !st) return common::Status::Error(st.error());
    auto v = std::make_shared<model::MetricValue>();
    auto st = common::json::ObjectReader()
                  .Text("Metric", &v->Metric)
                  .Text("Endpoint", &v->Endpoint)
                  .Text("Tags", &v->Tags)
                  .Double("Value", &v->Value)
                  .Int64("Timestamp", &v->Timestamp)
                  .Text("MetricType", &v->MetricType)
                  .Int64("Frequency", &v->Frequency)
                  .Decode(e);
    if (!st) return common::Status::Error(st.error());
    values.push_back(std::move(v));
  }
  return values;
}

common::Result<std::vector<model::StringMetricValue>> DecodeTextValues(std::string_view out) {
  auto root = common::json::Parse(out);
  if (!root) return common::Status::Error(root.error());
  auto entries = Entries(*root);
  if (!entries) return common::Status::Error(entries.error());
  // One slot per entry is made up front and filled in place; an error on any entry discards them
  // all.
  std::vector<model::StringMetricValue> values(entries->size());
  for (size_t i = 0; i < entries->size(); ++i) {
    const Value& e = *(*entries)[i];
    if (auto st = EntryIsObject(e, i); !st) return common::Status::Error(st.error());
    model::StringMetricValue& v = values[i];
    auto st = common::json::ObjectReader()
                  .Text("Metric", &v.Metric)
                  .Text("Endpoint", &v.Endpoint)
                  .Text("Tags", &v.Tags)
                  .Text("Value", &v.Value)
                  .Int64("Timestamp", &v.Timestamp)
                  .Decode(e);
    if (!st) return common::Status::Error(st.error());
  }
  return values;
}

// Value 1 goes out with the numeric results of a finished run, 0 alone after a timeout. The tag
// carries the plugin's metric name, since the point's own metric is the same for every plugin.
model::MetricValuePtr generatePluginTimeoutPoint(double value, const model::PluginItem& item, int64_t timestamp) {
  auto v = std::make_shared<model::MetricValue>();
  v->Metric = "sys.host.plugin.timeout";
  v->Endpoint = config::Config()->ip;
  v->Tags = "plugin=" + item.MetricName;
  v->Value = value;
  v->Timestamp = timestamp;
  v->Frequency = item.Frequency;
  return v;
}

void sendTimeoutPoint(const model::PluginItem& item) {
  (void)model::CurrentTransport()->update({generatePluginTimeoutPoint(0, item, common::UnixSeconds())}, 0);
}

void PluginRun(const model::PluginItem& item) {
  // Created before the first check so that the early returns below are measured too.
  LatencyGuard latency{common::Now(), item};
  const int64_t job_id = common::RandInt(1000);
  // A ScriptTimeout of 0 or -5 gives 30 seconds; 45 stays 45.
  const int64_t limit = item.ScriptTimeout > 0 ? item.ScriptTimeout : 30;
  const std::string dir = config::Config()->plugin.dir;

  const std::vector<std::string> names = Split(item.ScriptName, ',');
  const std::vector<std::string> sums = Split(item.ScriptMD5, ',');
  // No separator is added between the two parts. Until the checks below have passed, this path is
  // used only in log lines.
  const std::string command = dir + names.front();
  // Names and checksums are paired by index below, so two names with one checksum cannot be
  // matched and end the run.
  if (names.size() != sums.size()) {
    log::WARN("[plugins][PluginRun] number of scripts is not equal number of md5sum");
    updateFailedNum(item);
    return;
  }
  // Each name becomes part of a path, so the whole list is checked before the directory is created
  // or a script is looked at. The refused name is logged in JSON form, which turns a line break in
  // it into an escape.
  for (const std::string& name : names) {
    if (auto st = CheckScriptName(name); !st) {
      log::WARNF("[plugins][PluginRun] refuse script name %s of plugin %d: %s", common::json::EncodeString(name),
                 item.Id, st.error());
      updateFailedNum(item);
      return;
    }
  }
  if (auto st = common::file::EnsureDir(dir); !st) {
    log::ERROR("[plugins][PluginRun] check or create plugin dir failed:", st.error());
    updateFailedNum(item);
    return;
  }
  // Every listed script has to pass, not just the one that is started; the first failure ends the
  // run before a child exists.
  for (size_t i = 0; i < names.size(); ++i) {
    bool refused = false;
    if (auto st = checkScript(dir, names[i], sums[i], &refused); !st) {
      if (!refused) log::WARN("[plugins][PluginRun] check script", names[i], "failed:", st.error());
      updateFailedNum(item);
      return;
    }
  }

  // A configured user that cannot be looked up ends the run; it does not fall back to the agent's
  // own user.
  auto user = ScriptUser();
  if (!user) {
    log::ERRORF("[plugins][PluginRun] exec plugin:%s failed, error:%s,jobid:%d", command, user.error(), job_id);
    updateFailedNum(item);
    return;
  }
  namespace sys = toolkits::sys;
  sys::ChildSpec spec;
  spec.program = command;
  spec.user = std::move(*user);
  spec.out = sys::ChildStream::kCapture;
  spec.err = sys::ChildStream::kCapture;
  spec.out_limit = kMaxStdoutBytes;
  spec.err_limit = kMaxStderrBytes;
  sys::Child child = sys::StartChild(spec);
  log::INFOF("[plugins][PluginRun] start exec plugin:%s,jobid:%d,timeout:%d", command, job_id, limit);
  const sys::RunResult run = sys::CmdRunWithTimeout(child, std::chrono::seconds(limit), job_id);

  // Tested first, so a run stopped for too much output is reported as that even if an error or a
  // timeout is set as well.
  if (!run.overflow.empty()) {
    log::ERRORF("[plugins][PluginRun] exec plugin:%s %s over %d bytes, killed,jobid:%d", command, run.overflow,
                static_cast<int64_t>(run.overflow == "stdout" ? kMaxStdoutBytes : kMaxStderrBytes), job_id);
    updateFailedNum(item);
    return;
  }
  if (!run.error.ok()) {
    log::ERRORF("[plugins][PluginRun] exec plugin:%s failed, error:%s,jobid:%d", command, run.error.error(), job_id);
    updateFailedNum(item);
    return;
  }
  // The one failure that also sends a point with value 0; the others only raise the failure count.
  if (run.timed_out) {
    log::ERRORF("[plugins][PluginRun] exec plugin:%s timeout, killed,jobid:%d", command, job_id);
    updateFailedNum(item);
    sendTimeoutPoint(item);
    return;
  }
  // Text on stderr is logged but does not fail the run, and stdout is still processed.
  if (!child.stderr_buf.empty()) {
    log::ERRORF("[plugins][PluginRun] exec plugin:%s stderr, error:%s,jobid:%d", command, Quoted(child.stderr_buf),
                job_id);
  }
  SendValues(item, command, job_id, child.stdout_buf);
}

}  // namespace agent::plugins
