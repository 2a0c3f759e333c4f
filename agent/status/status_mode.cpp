/*
 * Runs the status mode from configuration to exit code. The configuration supplies the loopback
 * port, two fetches supply the figures and the version, and the assembled input goes through
 * BuildStatusReport to Print. A configuration that does not load, a disabled HTTP server or a
 * failed metrics fetch ends early with NoAgentReport instead.
 */
#include "agent/status/status_mode.h"

#include <chrono>
#include <cstdio>

#include "agent/config/config.h"
#include "agent/status/status_report.h"
#include "common/base/clock.h"
#include "common/base/result.h"
#include "common/json/decode.h"
#include "common/net/http_client.h"

namespace agent::status {
namespace {

constexpr std::chrono::seconds kFetchLimit{10};

common::Result<std::string> Fetch(const std::string& url) {
  std::string body;
  const auto got = common::net::HttpGet(url, kFetchLimit, false, [&](const char* data, std::size_t len) {
    body.append(data, len);
    return true;
  });
  if (!got.done) return common::Status::Error(got.error);
  // A body sent with another status is not passed on, so an error page is never parsed as figures.
  if (got.status != 200) return common::Status::Error("answered " + std::to_string(got.status) + " on " + url);
  return body;
}

// Empty for a body that is not a JSON object or has no string "version"; the report then prints
// "(version unknown)".
std::string VersionOf(const std::string& body) {
  const auto doc = common::json::Parse(body);
  if (!doc || !doc->is_object()) return {};
  const auto it = doc->find("version");
  return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
}

int Print(const StatusReport& report) {
  std::fputs(report.text.c_str(), stdout);
  std::fflush(stdout);
  return static_cast<int>(report.health);
}

}  // namespace

int StatusMode(const std::string& cfg_path) {
  if (auto st = config::TryLoadConfig(cfg_path, false, false); !st) {
    return Print(NoAgentReport("(unknown port)", "the configuration does not load: " + st.error()));
  }
  const auto cfg = config::Config();
  const std::string base = "http://127.0.0.1:" + std::to_string(cfg->http.listen_port);
  if (!cfg->http.enabled) return Print(NoAgentReport(base, "http.enabled is false, so the agent serves no figures"));
  const auto metrics = Fetch(base + "/api/metrics");
  if (!metrics) return Print(NoAgentReport(base, metrics.error()));
  const auto version = Fetch(base + "/api/version");
  StatusInput in;
  // Unlike the metrics, the version is optional: without it the report is still built.
  in.version = version ? VersionOf(*version) : std::string();
  // Read once, so every age in the report is measured from the same instant.
  in.now = common::UnixSeconds();
  in.metrics = Exposition::Parse(*metrics);
  in.resend_dirs = {{"normal", cfg->resend.datadir}, {"gray", cfg->resend.datadirgray}};
  in.collecting = cfg->transfer.enabled;
  return Print(BuildStatusReport(in));
}

}  // namespace agent::status
