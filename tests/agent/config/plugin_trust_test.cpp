#include "agent/config/plugin_trust.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/count_of.h"
#include "tests/support/log_capture.h"

namespace agent::config {
namespace {

// With a plain-text heartbeat tier, plugin.wget decides.
TEST(PluginTrust, WarnedOnceForPlainHttpOnly) {
  const std::string warning = "plugin scripts are fetched and checked over unauthenticated channels";
  const std::pair<std::string, bool> cases[] = {
      {"http://127.0.0.1:8080/plugin/", true},
      {"HTTP://127.0.0.1:8080/plugin/", true},
      {"https://127.0.0.1:8443/plugin/", false},
      {"", false},
  };
  for (const auto& [wget, warned] : cases) {
    GlobalConfig cfg;
    cfg.plugin.wget = wget;
    EXPECT_TRUE(HeartbeatTierIsPlainText(cfg));
    EXPECT_EQ(PluginsUnauthenticated(cfg), warned) << wget;
    testsupport::LogCapture cap;
    EXPECT_EQ(WarnUnauthenticatedPlugins(cfg), warned) << wget;
    // The logger may write later: wait for a line of this case's own, written after.
    const std::string end = "[test] end of case " + wget;
    corvane::log::INFO(end);
    ASSERT_TRUE(cap.Contains(end + "\n"));
    EXPECT_EQ(testsupport::CountOf(cap.Text(), "[WARN][main] " + warning), warned ? 1u : 0u) << wget;
  }
}

// A heartbeat tier over TLS carries the checksum safely: the script is then
// checked against a value nobody on the path could change.
TEST(PluginTrust, HeartbeatOverTlsIsNotWarnedAbout) {
  GlobalConfig cfg;
  cfg.plugin.wget = "http://127.0.0.1:8080/plugin/";
  cfg.heartbeat.tls.server_name = "hbs.example.org";
  EXPECT_FALSE(HeartbeatTierIsPlainText(cfg));
  EXPECT_FALSE(PluginsUnauthenticated(cfg));
  cfg.heartbeat.tls = TlsConfig{};
  cfg.transfer.tls.ca_file = "/etc/ssl/ca.pem";  // the other tier does not count
  EXPECT_TRUE(PluginsUnauthenticated(cfg));
}

}  // namespace
}  // namespace agent::config
