// Plugin scripts fetched over HTTPS with the server checked, and run as the
// user plugin.user names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/config/config.h"
#include "agent/plugins/plugin_run.h"
#include "agent/plugins/plugin_stats.h"
#include "agent/plugins/script_check.h"
#include "common/base/user_identity.h"
#include "tests/agent/plugins/script_server.h"
#include "tests/support/count_of.h"
#include "tests/support/fake_transport.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_test_certs.h"
#include "tests/support/temp_dir.h"

namespace agent::plugins {
namespace {

using testsupport::LogCapture;
using testsupport::PluginTestCerts;
using testsupport::ScriptServer;
using testsupport::TempDir;

std::string Md5Of(const std::string& content) {
  TempDir d;
  testsupport::WriteFile(d / "f", content);
  return FileMd5(d / "f").value();
}

int64_t Failed(const std::string& name) {
  auto m = GetFailedNumMap();
  return m.count(name) ? m[name] : 0;
}

model::PluginItem Item(const std::string& name, const std::string& body, int64_t report_type = 0) {
  model::PluginItem item;
  item.Id = 7;
  item.Frequency = 60;
  item.ScriptName = name;
  item.ScriptMD5 = Md5Of(body);
  item.MetricName = "m." + name;
  item.ReportType = report_type;
  item.ScriptTimeout = 10;
  return item;
}

void Configure(const std::string& dir, const std::string& wget, const std::string& ca_file, const std::string& user) {
  config::UpdateConfig([&](config::GlobalConfig& c) {
    c.ip = "127.0.0.2";
    c.plugin.dir = dir + "/";
    c.plugin.wget = wget;
    c.plugin.ca_file = ca_file;
    c.plugin.user = user;
    c.transfer.gray = "";
  });
}

class PluginTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs = new PluginTestCerts(); }
  static void TearDownTestSuite() { delete certs; }
  void SetUp() override { ASSERT_EQ(certs->error(), ""); }
  static PluginTestCerts* certs;
};
PluginTestCerts* PluginTlsTest::certs = nullptr;

// A script is fetched and run only from a server whose certificate chains to
// the trusted certificates and names the address; otherwise the request is
// never sent, nothing runs, and one ERROR line names the address without its query.
TEST_F(PluginTlsTest, ServerMustBeTrustedBeforeAScriptIsFetched) {
  const std::string body = "#!/bin/sh\necho '[{\"Value\": 5}]'\n";
  struct Case {
    std::string label;
    PluginTestCerts::Pair server;
    bool with_ca_file;  // else the system's trusted certificates, which do not hold the test CA
    bool runs;
  };
  const Case cases[] = {
      {"trusted", certs->good(), true, true},
      {"unknown CA", certs->unknown_ca(), true, false},
      {"another name", certs->wrong_name(), true, false},
      {"test CA not in the system store", certs->good(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ScriptServer server(c.server.cert, c.server.key);
    server.Put("s.sh", body);
    // The query must never reach the log.
    const std::string wget = server.prefix() + "?key=s3cret&name=";
    Configure(dir.path(), c.runs ? server.prefix() : wget, c.with_ca_file ? certs->ca() : "", "");
    testsupport::FakeTransport transport;
    LogCapture cap;
    const int64_t before = Failed("s.sh");
    PluginRun(Item("s.sh", body));
    if (c.runs) {
      EXPECT_EQ(server.requests(), 1);
      ASSERT_EQ(transport.SentBy(testsupport::FakeTransport::Op::kUpdate).size(), 1u);
      EXPECT_EQ(transport.SentBy(testsupport::FakeTransport::Op::kUpdate)[0].values[0]->Value, 5);
      EXPECT_EQ(Failed("s.sh"), before);
      continue;
    }
    EXPECT_EQ(server.requests(), 0);
    EXPECT_TRUE(transport.SentBy(testsupport::FakeTransport::Op::kUpdate).empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "s.sh"));
    EXPECT_EQ(Failed("s.sh"), before + 1);
    const std::string line = "[ERROR][plugins][downloadScript] refuse script server " + server.prefix() +
                             "?...: server certificate not trusted: ";
    ASSERT_TRUE(cap.Contains(line));
    const std::string text = cap.Text();
    EXPECT_EQ(testsupport::CountOf(text, "[ERROR]"), 1u) << text;
    EXPECT_EQ(testsupport::CountOf(text, "s3cret"), 0u) << text;
  }
}

// A script under plugin.user: that user's uid, only PATH and LANG, and no
// descriptor of the agent's beyond its standard streams.
TEST(PluginUserTest, ScriptRunsAsTheUserWithACleanStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a script as another user";
  auto nobody = common::LookupUser("nobody");
  ASSERT_TRUE(nobody) << nobody.error();
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the user must reach its scripts
  const std::string body =
      "#!/bin/sh\n"
      "printf '[{\"Value\": \"%s\"}, {\"Value\": \"%s\"}, {\"Value\": \"%s\"}]' \"$(id -u)\" "
      "\"$(env | grep -v '^PWD=' | sort | tr '\\n' ' ')\" \"$(ls /proc/self/fd | tr '\\n' ' ')\"\n";
  testsupport::WriteFile(dir / "who.sh", body);
  Configure(dir.path(), "", "", "nobody");
  int pair[2];  // held open without close-on-exec while the script runs
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  testsupport::FakeTransport transport;
  PluginRun(Item("who.sh", body, 1));
  for (int fd : pair) ::close(fd);
  const auto sent = transport.SentBy(testsupport::FakeTransport::Op::kStringUpdate);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].texts.size(), 3u);
  EXPECT_EQ(sent[0].texts[0].Value, std::to_string(nobody->uid));
  EXPECT_EQ(sent[0].texts[1].Value, "LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ");
  EXPECT_EQ(sent[0].texts[2].Value, "0 1 2 3 ");  // 3: the listing's own directory
}

// A user that vanished after the configuration was loaded: nothing runs.
TEST(PluginUserTest, UnknownUserAtRunTimeRunsNothing) {
  TempDir dir;
  const std::string ran = dir / "ran";
  const std::string body = "#!/bin/sh\ntouch " + ran + "\necho '[]'\n";
  testsupport::WriteFile(dir / "u.sh", body);
  Configure(dir.path(), "", "", "no-such-user-sw3");
  testsupport::FakeTransport transport;
  LogCapture cap;
  const int64_t before = Failed("u.sh");
  PluginRun(Item("u.sh", body));
  EXPECT_EQ(Failed("u.sh"), before + 1);
  EXPECT_FALSE(std::filesystem::exists(ran));
  EXPECT_TRUE(cap.Contains("failed, error:plugin.user no-such-user-sw3: no such user"));
}

}  // namespace
}  // namespace agent::plugins
