/*
 * Turns the parsed metrics into a verdict and the text that explains it. BuildStatusReport wraps
 * the input in a Reader, has Judge gather the reasons, then hands one string to the section
 * writers, which append to it in the order they are called. The verdict must be complete before
 * any text is written, because the header prints it first. A series that is absent reads as 0, so
 * each section can be written from partial figures.
 */
#include "agent/status/status_report.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace agent::status {
namespace {

constexpr const char* kLastSuccess = "skywatch3_agent_last_send_success_timestamp_seconds";
constexpr const char* kBackoffUntil = "skywatch3_agent_backoff_until_timestamp_seconds";
constexpr const char* kSendsRecent = "skywatch3_agent_sends_recent";
constexpr const char* kResendFiles = "skywatch3_agent_resend_files";
constexpr const char* kResendBytes = "skywatch3_agent_resend_bytes";
constexpr const char* kResendOldest = "skywatch3_agent_resend_oldest_timestamp_seconds";
constexpr const char* kDropped = "skywatch3_agent_values_dropped_total";
constexpr const char* kKnownServers = "skywatch3_agent_known_servers";
constexpr const char* kBatchPeriod = "skywatch3_agent_batch_period_seconds";
constexpr int64_t kDefaultBatchPeriod = 60;
// No successful send for this many batch periods is a failure.
constexpr int64_t kSilentPeriods = 3;

// The verdict and the reasons for it, worst first.
struct Verdict {
  Health health = Health::kHealthy;
  std::vector<std::string> failing;
  std::vector<std::string> degraded;

  void Fail(std::string why) {
    health = Health::kFailing;
    failing.push_back(std::move(why));
  }
  // Lifts the verdict only from healthy: a degrading reason found after a failure is listed, but
  // the verdict stays kFailing.
  void Degrade(std::string why) {
    if (health == Health::kHealthy) health = Health::kDegraded;
    degraded.push_back(std::move(why));
  }
};

// Borrows the input by reference, so the StatusInput must outlive it.
struct Reader {
  const StatusInput& in;

  // The labels must match exactly. An absent series and a real 0 look the same here, which is why
  // the callers take a timestamp of 0 as "never".
  double Get(const char* name, const Labels& labels = {}) const { return in.metrics.Value(name, labels).value_or(0); }
  double OfTier(const char* name, const std::string& tier) const { return Get(name, {{"tier", tier}}); }
  // Drops the fraction: 2.9 becomes 2.
  int64_t Int(double v) const { return static_cast<int64_t>(v); }
  int64_t BatchPeriod() const {
    const int64_t p = Int(Get(kBatchPeriod));
    // A missing or zero period falls back to 60 s; otherwise the silence limit would be 0 and any
    // gap between sends would fail.
    return p > 0 ? p : kDefaultBatchPeriod;
  }
  int64_t Uptime() const {
    const double start = Get("process_start_time_seconds");
    // 0 when the start time is unknown, and also when it lies ahead of `now`, so the uptime is
    // never negative.
    return start > 0 ? std::max<int64_t>(0, in.now - Int(start)) : 0;
  }
  // The delivery tiers in use: the gray one only when the agent lists its servers.
  std::vector<std::string> DeliveryTiers() const {
    std::vector<std::string> tiers{"normal"};
    // Tests that the series exists, not its value: a gray tier that lists 0 servers still counts
    // as in use.
    if (in.metrics.Value(kKnownServers, {{"tier", "gray"}})) tiers.push_back("gray");
    return tiers;
  }
};

std::string TierTitle(const std::string& tier) {
  if (tier == "normal") return "transfer";
  if (tier == "gray") return "transfer gray";
  return tier;
}

// At most two units, the coarser one starting late enough to keep detail: 119 gives "119 s", 150
// gives "2 min 30 s", 7500 gives "2 h 5 min" (7500 % 3600 = 300, 300 / 60 = 5), and days start at
// 48 hours. Negative ages, as from a clock slightly behind, show as "0 s".
std::string Age(int64_t s) {
  if (s < 0) s = 0;
  if (s < 120) return fmt::format("{} s", s);
  if (s < 3600) return fmt::format("{} min {} s", s / 60, s % 60);
  if (s < 172800) return fmt::format("{} h {} min", s / 3600, s % 3600 / 60);
  return fmt::format("{} d {} h", s / 86400, s % 86400 / 3600);
}

std::string UtcTime(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// Binary units with one decimal above 1023 bytes: 1536 gives "1.5 KiB".
std::string Bytes(double b) {
  if (b < 1024) return fmt::format("{} B", static_cast<int64_t>(b));
  if (b < 1024.0 * 1024) return fmt::format("{:.1f} KiB", b / 1024);
  if (b < 1024.0 * 1024 * 1024) return fmt::format("{:.1f} MiB", b / (1024.0 * 1024));
  return fmt::format("{:.1f} GiB", b / (1024.0 * 1024 * 1024));
}

// When the tier last succeeded, judged against three batch periods.
void JudgeSilence(const Reader& r, const std::string& tier, Verdict& v) {
  const int64_t last = r.Int(r.OfTier(kLastSuccess, tier));
  const int64_t limit = kSilentPeriods * r.BatchPeriod();
  // A tier that has never succeeded is measured by the uptime, which gives a fresh agent the same
  // grace. With a 60 s period the limit is 180: 180 s of silence passes, 181 s fails.
  const int64_t silent = last > 0 ? r.in.now - last : r.Uptime();
  if (silent <= limit) return;
  v.Fail(last > 0 ? fmt::sprintf("no successful send to the %s tier for %s (limit %s: three batch periods)",
                                 TierTitle(tier), Age(silent), Age(limit))
                  : fmt::sprintf("no successful send to the %s tier since start %s ago (limit %s: three batch periods)",
                                 TierTitle(tier), Age(silent), Age(limit)));
}

Verdict Judge(const Reader& r) {
  Verdict v;
  // With collection off no send is due, so silence is not held against a tier; drops, rests and
  // backlog still are.
  if (r.in.collecting) {
    for (const auto& tier : r.DeliveryTiers()) JudgeSilence(r, tier, v);
  }
  double dropped = 0;
  // Summed over all label sets, so drops for several reasons give one failing line. The total
  // counts from the agent's start, so one drop keeps the verdict failing for the rest of that run.
  for (const auto& s : r.in.metrics.Series(kDropped)) dropped += s.value;
  if (dropped > 0) v.Fail(fmt::sprintf("%d values dropped since start", r.Int(dropped)));
  for (const auto& tier : r.DeliveryTiers()) {
    const int64_t until = r.Int(r.OfTier(kBackoffUntil, tier));
    // A time already reached is a rest that has ended, so only a later one counts.
    if (until > r.in.now) v.Degrade(fmt::sprintf("the %s tier is resting until %s", TierTitle(tier), UtcTime(until)));
    const int64_t files = r.Int(r.OfTier(kResendFiles, tier));
    if (files > 0) v.Degrade(fmt::sprintf("%d files waiting to be resent to the %s tier", files, TierTitle(tier)));
  }
  return v;
}

void Header(const Reader& r, const Verdict& v, std::string& out) {
  out += fmt::sprintf("agent %s, up %s\n", r.in.version.empty() ? "(version unknown)" : r.in.version, Age(r.Uptime()));
  out += fmt::sprintf("status: %s\n", HealthName(v.health));
  for (const auto& why : v.failing) out += "  failing: " + why + "\n";
  for (const auto& why : v.degraded) out += "  degraded: " + why + "\n";
  if (!r.in.collecting) out += "  (transfer.enabled is false: nothing is collected, so no send is due)\n";
}

void TierLine(const Reader& r, const std::string& tier, std::string& out) {
  const int64_t last = r.Int(r.OfTier(kLastSuccess, tier));
  // Without this test a timestamp of 0 would print as a send in 1970.
  const std::string last_text =
      last > 0 ? fmt::sprintf("%s (%s ago)", UtcTime(last), Age(r.in.now - last)) : std::string("never");
  // Value wants the full label set, so both labels are given; with only the tier the lookup would
  // find nothing and read 0.
  const int64_t ok = r.Int(r.Get(kSendsRecent, {{"result", "ok"}, {"tier", tier}}));
  const int64_t failed = r.Int(r.Get(kSendsRecent, {{"result", "failed"}, {"tier", tier}}));
  out += fmt::sprintf("  %-14s last ok %s; last 5 min: %d ok, %d failed", TierTitle(tier), last_text, ok, failed);
  if (tier != "heartbeat") {
    const int64_t until = r.Int(r.OfTier(kBackoffUntil, tier));
    out += until > r.in.now ? fmt::sprintf("; resting until %s (%s from now)", UtcTime(until), Age(until - r.in.now))
                            : std::string("; not resting");
  }
  out += "\n";
}

void Tiers(const Reader& r, std::string& out) {
  out += fmt::sprintf("tiers (batch period %s):\n", Age(r.BatchPeriod()));
  for (const auto& tier : r.DeliveryTiers()) TierLine(r, tier, out);
  // Added by hand because DeliveryTiers does not return it: the heartbeat is shown here but Judge
  // never weighs it.
  TierLine(r, "heartbeat", out);
}

void Queue(const Reader& r, std::string& out) {
  const double len = r.Get("skywatch3_agent_queue_length");
  const double cap = r.Get("skywatch3_agent_queue_capacity");
  // The test on `cap` avoids dividing by zero when the capacity is absent. 50 of 200 prints as
  // 25.0%.
  out += fmt::sprintf("queue: %d of %d values (%.1f%%)\n", r.Int(len), r.Int(cap), cap > 0 ? 100 * len / cap : 0.0);
}

void Backlog(const Reader& r, std::string& out) {
  out += "resend backlog:\n";
  for (const auto& tier : r.DeliveryTiers()) {
    const auto dir = r.in.resend_dirs.find(tier);
    // A tier without an entry in resend_dirs is shown by its title instead of a path.
    const std::string where = dir != r.in.resend_dirs.end() ? dir->second : TierTitle(tier);
    const int64_t files = r.Int(r.OfTier(kResendFiles, tier));
    const int64_t oldest = r.Int(r.OfTier(kResendOldest, tier));
    out += fmt::sprintf("  %s: %d files, %s", where, files, Bytes(r.OfTier(kResendBytes, tier)));
    // Needs both: a missing oldest timestamp reads as 0 and would show an age of decades.
    if (files > 0 && oldest > 0) out += fmt::sprintf(", oldest %s old", Age(r.in.now - oldest));
    out += "\n";
  }
}

void Dropped(const Reader& r, std::string& out) {
  out += "values dropped since start:";
  const auto series = r.in.metrics.Series(kDropped);
  if (series.empty()) out += " none";
  for (size_t i = 0; i < series.size(); ++i) {
    const auto reason = series[i].labels.find("reason");
    // The separator is empty for the first entry and a comma afterwards, so series a = 3 and b = 1
    // append " a 3, b 1". A series without a reason label shows as "?".
    out += fmt::sprintf("%s %s %d", i == 0 ? "" : ",", reason == series[i].labels.end() ? "?" : reason->second,
                        r.Int(series[i].value));
  }
  out += "\n";
}

void ZooKeeper(const Reader& r, std::string& out) {
  const bool connected = r.Get("skywatch3_agent_zookeeper_connected") > 0;
  out += fmt::sprintf("zookeeper: session %s; servers known:", connected ? "connected" : "NOT connected");
  for (const auto& s : r.in.metrics.Series(kKnownServers)) {
    const auto tier = s.labels.find("tier");
    out += fmt::sprintf(" %s %d", tier == s.labels.end() ? "?" : TierTitle(tier->second), r.Int(s.value));
    out += ",";
  }
  // Each series leaves a comma behind it, and the last is removed here. With no series the text
  // ends in ':' and stays as it is.
  if (out.back() == ',') out.pop_back();
  out += "\n";
}

void Plugins(const Reader& r, std::string& out) {
  std::vector<std::string> failing;
  for (const auto& s : r.in.metrics.Series("skywatch3_agent_plugin_last_run_failed")) {
    const auto name = s.labels.find("plugin");
    // A failed plugin without a name label is passed over, as there would be nothing to list.
    if (s.value > 0 && name != s.labels.end()) failing.push_back(name->second);
  }
  // This count comes from its own gauge, independent of the per-plugin series that supply the
  // failing names.
  out += fmt::sprintf("plugins: %d scheduled", r.Int(r.Get("skywatch3_agent_plugins")));
  if (failing.empty()) {
    out += ", none failing\n";
    return;
  }
  out += fmt::sprintf(", %d failing their last run:", static_cast<int64_t>(failing.size()));
  for (const auto& name : failing) out += " " + name;
  out += "\n";
}

}  // namespace

const char* HealthName(Health h) {
  switch (h) {
    case Health::kHealthy:
      return "healthy";
    case Health::kDegraded:
      return "degraded";
    case Health::kFailing:
      return "failing";
    // Covers kNoAgent and any value outside the enum.
    default:
      return "no agent answering";
  }
}

StatusReport BuildStatusReport(const StatusInput& in) {
  const Reader r{in};
  // Judged before the header, which opens the text with the verdict and its reasons.
  const Verdict v = Judge(r);
  StatusReport report{v.health, {}};
  Header(r, v, report.text);
  Tiers(r, report.text);
  Queue(r, report.text);
  Backlog(r, report.text);
  Dropped(r, report.text);
  ZooKeeper(r, report.text);
  Plugins(r, report.text);
  report.text += fmt::sprintf("kernel-log rules loaded: %d\n", r.Int(r.Get("skywatch3_agent_kernel_log_rules")));
  return report;
}

// A single line and exit status 3. `url` and `why` go in as arguments, so a '%' inside them is
// printed as it is.
StatusReport NoAgentReport(const std::string& url, const std::string& why) {
  return {Health::kNoAgent, fmt::sprintf("status: no agent answering at %s: %s\n", url, why)};
}

}  // namespace agent::status
