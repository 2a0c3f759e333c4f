// The shipped dashboard against a real Prometheus server scraping a running
// agent on loopback: every panel query returns at least one series.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/net/http_client.h"
#include "tests/integration/delivery_fixture.h"
#include "tests/support/free_port.h"

namespace {

using namespace e2e;
using testsupport::ReadFile;
using testsupport::StartProcess;
using testsupport::WaitProcess;
using testsupport::WaitUntil;
using testsupport::WriteFile;

// The Prometheus server on PATH (Debian package prometheus), or "".
std::string PrometheusBinary() {
  // PATH may be unset, and building a string from a null pointer is undefined.
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  // The bound includes dirs.size() so that an empty last entry is tried too; an empty entry means
  // the current directory.
  for (size_t start = 0; start <= dirs.size();) {
    // The minimum turns "no more colons" into the end of the string. For "/bin:/usr/bin" (13
    // characters) the passes cover 0 to 4 and 5 to 13, then start becomes 14 and the loop ends.
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / "prometheus";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Keeps the unreserved URL characters and percent-encodes every other byte, so a brace becomes %7B
// and a space %20. PromQL is full of characters that would otherwise break the query string.
std::string UrlEncode(const std::string& s) {
  std::string out;
  // The unsigned type is required: std::isalnum is undefined for negative values, and a negative
  // char would print as more than two hex digits.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two digits and the terminating null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Every "expr" anywhere in the dashboard.
void CollectExprs(const nlohmann::json& j, std::vector<std::string>& out) {
  // Recursion reaches panels nested at any depth; scalars end it. Repeated expressions are kept.
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      if (key == "expr" && value.is_string()) out.push_back(value.get<std::string>());
      CollectExprs(value, out);
    }
  } else if (j.is_array()) {
    for (const auto& v : j) CollectExprs(v, out);
  }
}

// The search resumes after the inserted text, so a replacement containing the searched text cannot
// loop forever. An empty search text would match endlessly and must not be passed.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

class PrometheusDashboard : public Delivery {
 protected:
  // Prometheus is stopped before the base fixture tears down the rest. The pid stays -1 when the
  // test is skipped.
  void TearDown() override {
    if (prometheus_ > 0) {
      kill(prometheus_, SIGTERM);
      WaitProcess(prometheus_, std::chrono::seconds(10));
    }
    Delivery::TearDown();
  }

  void StartPrometheus(const std::string& binary, int agent_port) {
    // Chosen here rather than by the server, because Query builds its URLs from it.
    prom_port_ = testsupport::UnusedPort();
    WriteFile(dir_ / "prometheus.yml",
              "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
              "scrape_configs:\n  - job_name: skywatch3-agent\n"
              "    metrics_path: /api/metrics\n    static_configs:\n"
              "      - targets: ['127.0.0.1:" +
                  std::to_string(agent_port) + "']\n");
    prometheus_ = StartProcess(
        {binary, "--config.file=" + (dir_ / "prometheus.yml"), "--storage.tsdb.path=" + (dir_ / "prometheus-data"),
         "--web.listen-address=127.0.0.1:" + std::to_string(prom_port_)},
        dir_ / "prometheus.out", dir_ / "prometheus.err");
  }

  // The answer of /api/v1/query, or a null document when none came.
  nlohmann::json Query(const std::string& expr) {
    std::string body;
    const auto got = common::net::HttpGet(
        "http://127.0.0.1:" + std::to_string(prom_port_) + "/api/v1/query?query=" + UrlEncode(expr),
        std::chrono::seconds(10), false, [&](const char* d, std::size_t n) {
          body.append(d, n);
          return true;
        });
    // A failed transfer gives null and a malformed body gives a discarded value; neither is an
    // object, so SeriesOf counts both as 0 and polling goes on while the server starts.
    if (!got.done) return nullptr;
    return nlohmann::json::parse(body, nullptr, false);
  }

  // A rejected expression also counts as 0, just like an empty result, so a caller that needs the
  // reason must look at Query's answer.
  size_t SeriesOf(const std::string& expr) {
    const auto answer = Query(expr);
    if (!answer.is_object() || answer.value("status", "") != "success") return 0;
    return answer["data"]["result"].size();
  }

  pid_t prometheus_ = -1;
  int prom_port_ = 0;
};

TEST_F(PrometheusDashboard, EveryPanelQueryReturnsASeries) {
  const std::string binary = PrometheusBinary();
  if (binary.empty()) GTEST_SKIP() << "the prometheus server is not installed (Debian package prometheus)";

  // The same port serves the scrape target and the instance label, so it is fixed before anything
  // starts.
  http_port_ = testsupport::UnusedPort();
  // Disk devices selected, so the host's disk panels have figures.
  collector_ = R"({"ifaceprefix": ["lo"], "diskstats": {"deviceName": {"whitelist": [".*"]}},
                  "filesys": {"fileSystem": {}, "mountDevice": {}, "mountPoint": {}}})";
  StartSink();
  StartAgent();
  StartPrometheus(binary, http_port_);
  // Prometheus sets the instance label to the target's address by default, so this must match the
  // target written by StartPrometheus.
  const std::string instance = "127.0.0.1:" + std::to_string(http_port_);

  // Rates need several scrapes of a target that is up.
  ASSERT_TRUE(WaitUntil(
      [&] {
        // A failed scrape also records a sample of up, with value 0, so six samples alone prove
        // nothing; the second half requires the latest to be 1. One agent gives exactly one
        // series.
        return SeriesOf(
                   "count_over_time(up{job=\"skywatch3-agent\"}[1m]) >= 6 and "
                   "up{job=\"skywatch3-agent\"} == 1") == 1;
      },
      std::chrono::seconds(90)))
      << ReadFile(dir_ / "prometheus.err") << ReadFile(dir_ / "agent.err");

  const auto dashboard =
      nlohmann::json::parse(ReadFile(std::string(SW_SOURCE_DIR) + "/etc/grafana/skywatch3-agent.dashboard.json"));
  std::vector<std::string> exprs;
  CollectExprs(dashboard, exprs);
  // Without this floor, a dashboard in which no expressions were found would pass with an empty
  // loop.
  ASSERT_GE(exprs.size(), 20u);
  // Copied because the variables are replaced in place.
  for (std::string expr : exprs) {
    ReplaceAll(expr, "$instance", instance);
    // With one scrape a second, ten seconds hold about ten samples; a rate needs at least two.
    ReplaceAll(expr, "$__rate_interval", "10s");
    ASSERT_EQ(expr.find('$'), std::string::npos) << "a template variable the test does not know: " << expr;
    // Host figures come from samplers that need a few passes: allow them time.
    EXPECT_TRUE(WaitUntil([&] { return SeriesOf(expr) > 0; }, std::chrono::seconds(30)))
        << expr << "\n"
        << Query(expr).dump() << "\nagent configuration:\n"
        << ReadFile(dir_ / "cfg.json");
  }
}

}  // namespace
