// The status report from fetched figures alone: the verdict in each state and
// the lines an operator reads.
#include "agent/status/status_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace agent::status {
namespace {

// This is 2023-11-14 22:13:20 UTC; the dates expected in the report texts are worked out from it.
constexpr int64_t kNow = 1'700'000'000;

// A healthy agent up for an hour with a 60 s batch period and both tiers in use.
std::string HealthyText() {
  // The start time is 3600 s before kNow, and the last sends are 10, 20 and 1 s before it. Some
  // series are left out on purpose of the checks below: gray and heartbeat have no recent sends
  // and gray has no resend bytes, and the report shows these as 0. In the raw string the
  // backslashes around "one" belong to the exposition text, so the parser has to undo them.
  return R"(# HELP process_start_time_seconds Start time.
# TYPE process_start_time_seconds gauge
process_start_time_seconds 1699996400
skywatch3_agent_batch_period_seconds 60
skywatch3_agent_last_send_success_timestamp_seconds{tier="normal"} 1699999990
skywatch3_agent_last_send_success_timestamp_seconds{tier="gray"} 1699999980
skywatch3_agent_last_send_success_timestamp_seconds{tier="heartbeat"} 1699999999
skywatch3_agent_backoff_until_timestamp_seconds{tier="normal"} 0
skywatch3_agent_backoff_until_timestamp_seconds{tier="gray"} 0
skywatch3_agent_sends_recent{result="ok",tier="normal"} 5
skywatch3_agent_sends_recent{result="failed",tier="normal"} 1
skywatch3_agent_queue_length 25
skywatch3_agent_queue_capacity 100
skywatch3_agent_resend_files{tier="normal"} 0
skywatch3_agent_resend_bytes{tier="normal"} 0
skywatch3_agent_resend_oldest_timestamp_seconds{tier="normal"} 0
skywatch3_agent_resend_files{tier="gray"} 0
skywatch3_agent_values_dropped_total{reason="queue_full"} 0
skywatch3_agent_values_dropped_total{reason="not_stored"} 0
skywatch3_agent_zookeeper_connected 1
skywatch3_agent_known_servers{tier="gray"} 1
skywatch3_agent_known_servers{tier="heartbeat"} 2
skywatch3_agent_known_servers{tier="normal"} 3
skywatch3_agent_plugins 2
skywatch3_agent_plugin_last_run_failed{plugin="ok.sh"} 0
skywatch3_agent_plugin_last_run_failed{plugin="bad \"one\".sh"} 1
skywatch3_agent_kernel_log_rules 4
)";
}

// The healthy figures with `changes` in place of the series of the same name
// and labels (series not there are added).
StatusInput Input(const std::vector<ExposedSample>& changes, bool collecting = true) {
  StatusInput in;
  in.version = "2.3.2";
  in.now = kNow;
  // Works on a copy of the parsed samples, since values must be replaced before the samples go
  // into the report's input. Adding a changed series beside the old one would leave two with the
  // same name and labels.
  std::vector<ExposedSample> samples = Exposition::Parse(HealthyText()).Samples();
  for (const auto& c : changes) {
    // Labels must match as well as the name; otherwise a change for the gray tier could land on
    // the normal one.
    auto same = [&](const ExposedSample& s) { return s.name == c.name && s.labels == c.labels; };
    if (auto it = std::find_if(samples.begin(), samples.end(), same); it != samples.end()) {
      it->value = c.value;
    } else {
      samples.push_back(c);
    }
  }
  for (auto& s : samples) in.metrics.Add(std::move(s));
  in.resend_dirs = {{"normal", "/var/resend"}, {"gray", "/var/resend_gray"}};
  in.collecting = collecting;
  return in;
}

ExposedSample S(const char* name, double v, Labels labels = {}) { return {name, std::move(labels), v}; }

// Each row changes a few healthy figures and names the verdict and one piece of text the report
// must contain. A tier fails when its silence exceeds three batch periods: with 60 s the limit is
// 180 s, so 180 is healthy and 181 fails, while a period of 61 s raises the limit to 183 s and 181
// is healthy again.
TEST(StatusReport, VerdictInEachState) {
  struct Case {
    const char* what;
    std::vector<ExposedSample> changes;
    Health want;
    const char* reason;  // a text the report must hold
    // Last and defaulted, so that a row can leave it out; the row with collection switched off is
    // the one that sets it.
    bool collecting = true;
  };
  // A last success of 0 means no send so far, and silence then counts from the process start: 3600
  // s is past the limit of 180 s, 100 s is not. A backoff time before now no longer counts as
  // resting. When a failing and a degraded cause meet, the verdict is failing but the text still
  // names the degraded one.
  const Case cases[] = {
      {"healthy", {}, Health::kHealthy, "status: healthy\n"},
      {"normal tier resting",
       {S("skywatch3_agent_backoff_until_timestamp_seconds", kNow + 30, {{"tier", "normal"}})},
       Health::kDegraded,
       "degraded: the transfer tier is resting until 2023-11-14 22:13:50 UTC"},
      {"a window that has ended is not resting",
       {S("skywatch3_agent_backoff_until_timestamp_seconds", kNow - 1, {{"tier", "normal"}})},
       Health::kHealthy,
       "not resting"},
      {"backlog on disk of the gray tier",
       {S("skywatch3_agent_resend_files", 3, {{"tier", "gray"}})},
       Health::kDegraded,
       "degraded: 3 files waiting to be resent to the transfer gray tier"},
      {"silent for just three periods is still healthy",
       {S("skywatch3_agent_last_send_success_timestamp_seconds", kNow - 180, {{"tier", "normal"}})},
       Health::kHealthy,
       "status: healthy"},
      {"silent for more than three periods",
       {S("skywatch3_agent_last_send_success_timestamp_seconds", kNow - 181, {{"tier", "normal"}})},
       Health::kFailing,
       "failing: no successful send to the transfer tier for 3 min 1 s (limit 3 min 0 s: three batch periods)"},
      {"the gray tier silent counts too",
       {S("skywatch3_agent_last_send_success_timestamp_seconds", kNow - 600, {{"tier", "gray"}})},
       Health::kFailing,
       "failing: no successful send to the transfer gray tier"},
      {"never sent, up longer than three periods",
       {S("skywatch3_agent_last_send_success_timestamp_seconds", 0, {{"tier", "normal"}})},
       Health::kFailing,
       "since start 1 h 0 min ago"},
      {"never sent, just started",
       {S("skywatch3_agent_last_send_success_timestamp_seconds", 0, {{"tier", "normal"}}),
        S("process_start_time_seconds", kNow - 100)},
       Health::kHealthy,
       "last ok never"},
      {"the period scales the limit",
       {S("skywatch3_agent_last_send_success_timestamp_seconds", kNow - 181, {{"tier", "normal"}}),
        S("skywatch3_agent_batch_period_seconds", 61)},
       Health::kHealthy,
       "batch period 61 s"},
      {"values dropped since start",
       {S("skywatch3_agent_values_dropped_total", 7, {{"reason", "not_stored"}})},
       Health::kFailing,
       "failing: 7 values dropped since start"},
      {"failing outranks degraded and both are named",
       {S("skywatch3_agent_values_dropped_total", 1, {{"reason", "queue_full"}}),
        S("skywatch3_agent_resend_files", 1, {{"tier", "normal"}})},
       Health::kFailing,
       "degraded: 1 files waiting to be resent to the transfer tier"},
      {"collection off: silence is no failure",
       {S("skywatch3_agent_last_send_success_timestamp_seconds", 0, {{"tier", "normal"}})},
       Health::kHealthy,
       "transfer.enabled is false",
       false},
  };
  for (const auto& c : cases) {
    const auto report = BuildStatusReport(Input(c.changes, c.collecting));
    EXPECT_EQ(report.health, c.want) << c.what << "\n" << report.text;
    // Searches for part of the text, so other lines of the report can change without breaking
    // these rows.
    EXPECT_NE(report.text.find(c.reason), std::string::npos) << c.what << "\n" << report.text;
  }
}

// The changed figures are chosen to exercise the formatting: 3072 bytes become 3.0 KiB, an age of
// 125 s becomes 2 min 5 s, and 25 of 100 becomes 25.0%. The tier labelled normal appears as
// "transfer" and gray as "transfer gray". The failing plugin is shown with its plain quotes,
// without the escapes of the exposition text.
TEST(StatusReport, ShowsEveryFigureAnOperatorAsksFor) {
  const auto report =
      BuildStatusReport(Input({S("skywatch3_agent_resend_files", 2, {{"tier", "normal"}}),
                               S("skywatch3_agent_resend_bytes", 3072, {{"tier", "normal"}}),
                               S("skywatch3_agent_resend_oldest_timestamp_seconds", kNow - 125, {{"tier", "normal"}}),
                               S("skywatch3_agent_values_dropped_total", 4, {{"reason", "queue_full"}}),
                               S("skywatch3_agent_zookeeper_connected", 0)}));
  const char* lines[] = {
      "agent 2.3.2, up 1 h 0 min\n",
      "  transfer       last ok 2023-11-14 22:13:10 UTC (10 s ago); last 5 min: 5 ok, 1 failed; not resting\n",
      "  transfer gray  last ok 2023-11-14 22:13:00 UTC (20 s ago); last 5 min: 0 ok, 0 failed; not resting\n",
      "  heartbeat      last ok 2023-11-14 22:13:19 UTC (1 s ago); last 5 min: 0 ok, 0 failed\n",
      "queue: 25 of 100 values (25.0%)\n",
      "  /var/resend: 2 files, 3.0 KiB, oldest 2 min 5 s old\n",
      "  /var/resend_gray: 0 files, 0 B\n",
      "values dropped since start: queue_full 4, not_stored 0\n",
      "zookeeper: session NOT connected; servers known: transfer gray 1, heartbeat 2, transfer 3\n",
      "plugins: 2 scheduled, 1 failing their last run: bad \"one\".sh\n",
      "kernel-log rules loaded: 4\n",
  };
  // Each line is looked up on its own, so their order in the report is not checked.
  for (const char* line : lines) EXPECT_NE(report.text.find(line), std::string::npos) << line << report.text;
  // The four values dropped from the full queue are enough for this verdict, whatever the backlog
  // adds.
  EXPECT_EQ(report.health, Health::kFailing);
}

// With the start time as the one figure, the report must leave the gray tier out entirely and say
// that the version is unknown. The agent has been up for 10 s, so the missing last send is not yet
// a failure.
TEST(StatusReport, GrayTierLeftOutWhenNotInUse) {
  StatusInput in;
  in.now = kNow;
  in.metrics = Exposition::Parse("process_start_time_seconds 1699999990\n");
  const auto report = BuildStatusReport(in);
  EXPECT_EQ(report.text.find("gray"), std::string::npos) << report.text;
  EXPECT_NE(report.text.find("agent (version unknown), up 10 s"), std::string::npos) << report.text;
  EXPECT_EQ(report.health, Health::kHealthy);
}

TEST(StatusReport, NoAgent) {
  const auto report = NoAgentReport("http://127.0.0.1:1", "Connection refused");
  EXPECT_EQ(report.health, Health::kNoAgent);
  // Pins the number as well as the name, so reordering the values of Health would show up here.
  EXPECT_EQ(static_cast<int>(report.health), 3);
  EXPECT_EQ(report.text, "status: no agent answering at http://127.0.0.1:1: Connection refused\n");
}

TEST(ExpositionRead, SampleLines) {
  struct Case {
    const char* line;
    bool parses;
    const char* name;
    Labels labels;
    double value;
  };
  // The accepted rows cover a colon in the name, the three escapes (quote, backslash, newline), a
  // comma and a brace inside a quoted value, and a trailing timestamp, which is ignored. Comments
  // and empty lines yield no sample, and neither do an unclosed quote, a value that is no number
  // or a name starting with a digit.
  const Case cases[] = {
      {"up 1", true, "up", {}, 1},
      {R"(a_b:c{x="1",y="q\"uo\\te\nd"} -2.5e3)", true, "a_b:c", {{"x", "1"}, {"y", "q\"uo\\te\nd"}}, -2500},
      {R"(m{x="a,b}"} 3 1700000000000)", true, "m", {{"x", "a,b}"}}, 3},
      {"# HELP up it", false, "", {}, 0},
      {"", false, "", {}, 0},
      {R"(m{x="open} 1)", false, "", {}, 0},
      {"m notanumber", false, "", {}, 0},
      {"9m 1", false, "", {}, 0},
  };
  for (const auto& c : cases) {
    const auto s = ParseSampleLine(c.line);
    // Stops the test if the outcome differs from the row, so the lines below do not read a missing
    // sample. Rows expected to fail are then skipped, as their name and value are mere fillers.
    ASSERT_EQ(s.has_value(), c.parses) << c.line;
    if (!s) continue;
    EXPECT_EQ(s->name, c.name) << c.line;
    EXPECT_EQ(s->labels, c.labels) << c.line;
    EXPECT_DOUBLE_EQ(s->value, c.value) << c.line;
  }
  // The last line has no newline at its end and must still be read.
  const auto e = Exposition::Parse("# TYPE up gauge\nup 1\nm{t=\"a\"} 2\nm{t=\"b\"} 3");
  EXPECT_EQ(e.Value("up"), 1);
  EXPECT_EQ(e.Value("m", {{"t", "b"}}), 3);
  // Value wants the exact label set: asking for "m" without labels finds nothing although two
  // labelled series exist. Series goes by name alone and returns both.
  EXPECT_FALSE(e.Value("m"));
  EXPECT_EQ(e.Series("m").size(), 2u);
}

}  // namespace
}  // namespace agent::status
