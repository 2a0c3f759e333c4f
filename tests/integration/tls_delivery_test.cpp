// The agent and a transfer sink speaking TLS on both tiers: values, heartbeats
// and the plugin request arrive when the certificates check out; a server the
// agent cannot trust, or one that refuses the agent, gets nothing, the ERROR
// line names it, and the values wait in the resend buffer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/integration/delivery_fixture.h"
#include "tests/support/test_certs.h"

namespace {

using namespace e2e;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::WaitUntil;

class TlsDelivery : public Delivery {
 protected:
  static void SetUpTestSuite() {
    pki_dir_ = new TempDir();
    pki_ = new testsupport::TestPki(testsupport::MakeTestPki(pki_dir_->path()));
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete pki_dir_;
  }

  // Both tiers of the agent get the same TLS object.
  void AgentTls(const std::string& object) {
    heartbeat_more_ = R"(, "tls": )" + object;
    transfer_more_ = R"(, "tls": )" + object;
  }
  static std::string Tls(const std::string& ca, const std::string& cert = "", const std::string& key = "",
                         const std::string& name = "") {
    return R"({"ca_file": ")" + ca + R"(", "cert_file": ")" + cert + R"(", "key_file": ")" + key +
           R"(", "server_name": ")" + name + R"("})";
  }
  static std::vector<std::string> SinkTls(const std::string& cert, const std::string& key, const std::string& ca = "") {
    std::vector<std::string> argv = {"--tls-cert", cert, "--tls-key", key};
    if (!ca.empty()) argv.insert(argv.end(), {"--tls-ca", ca});
    return argv;
  }

  // Values and a heartbeat reach the sink, the plugin request too, and nothing waits on disk.
  void ExpectDelivered() {
    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto r = ReadSink(SinkOut());
          return r.values.size() >= 10 && !r.heartbeat_counts.empty();
        },
        std::chrono::seconds(40)))
        << ReadFile(dir_ / "agent.err") << AgentLog();
    EXPECT_NE(ReadFile(dir_ / "sink.log").find("MinePlugins ip=127.0.0.2"), std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return DirEmpty(dir_ / "resend"); }, std::chrono::seconds(20)));
  }

  // Every tier's calls fail with an ERROR line naming the sink; values go to
  // the resend buffer and none reaches the sink.
  void ExpectRefused() {
    const std::string addr = SinkAddr();
    ASSERT_FALSE(addr.empty());
    const std::vector<std::string> lines = {
        "[grpc][Update] sender to transfer: " + addr + " failed: ",
        "[grpc][MineHeartbeatAlive]get response from hbs " + addr + " failed: ",
        "[grpc][MinePlugins] get response from hbs " + addr + " failed: ",
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::string log = AgentLog();
          for (const auto& l : lines) {
            if (log.find(l) == std::string::npos) return false;
          }
          return ResendLines(dir_ / "resend").size() >= 10;
        },
        std::chrono::seconds(40)))
        << AgentLog();
    const auto r = ReadSink(SinkOut());
    EXPECT_TRUE(r.values.empty());
    EXPECT_TRUE(r.heartbeat_counts.empty());
    EXPECT_EQ(ReadFile(dir_ / "sink.log").find("MinePlugins"), std::string::npos);
  }

  static inline TempDir* pki_dir_ = nullptr;
  static inline testsupport::TestPki* pki_ = nullptr;
};

TEST_F(TlsDelivery, MutualTlsSinkAcceptsAnAgentWithItsClientCertificate) {
  StartSink(SinkTls(pki_->server_cert, pki_->server_key, pki_->ca));
  AgentTls(Tls(pki_->ca, pki_->client_cert, pki_->client_key));
  StartAgent();
  ExpectDelivered();
}

TEST_F(TlsDelivery, ServerNameSettingIsTheNameVerified) {
  // The certificate names elsewhere.test only: the address dialled would not match.
  StartSink(SinkTls(pki_->wrong_name_cert, pki_->wrong_name_key));
  AgentTls(Tls(pki_->ca, "", "", "elsewhere.test"));
  StartAgent();
  ExpectDelivered();
}

TEST_F(TlsDelivery, SinkSignedByAnotherCaIsRefused) {
  StartSink(SinkTls(pki_->other_server_cert, pki_->other_server_key));
  AgentTls(Tls(pki_->ca));
  StartAgent();
  ExpectRefused();
}

TEST_F(TlsDelivery, SinkWhoseNameDoesNotMatchIsRefused) {
  StartSink(SinkTls(pki_->wrong_name_cert, pki_->wrong_name_key));
  AgentTls(Tls(pki_->ca));
  StartAgent();
  ExpectRefused();
}

TEST_F(TlsDelivery, MutualTlsSinkRefusesAnAgentWithoutClientCertificate) {
  StartSink(SinkTls(pki_->server_cert, pki_->server_key, pki_->ca));
  AgentTls(Tls(pki_->ca));
  StartAgent();
  ExpectRefused();
}

TEST_F(TlsDelivery, TheTiersChooseApart) {
  // Transfer over TLS, heartbeat in plain text against a TLS sink: only the transfer calls get through.
  StartSink(SinkTls(pki_->server_cert, pki_->server_key));
  transfer_more_ = R"(, "tls": )" + Tls(pki_->ca);
  StartAgent();
  ASSERT_TRUE(WaitUntil([&] { return ReadSink(SinkOut()).values.size() >= 10; }, std::chrono::seconds(40)))
      << AgentLog();
  const std::string hbs_failed = "[grpc][MineHeartbeatAlive]get response from hbs " + SinkAddr() + " failed: ";
  EXPECT_TRUE(WaitUntil([&] { return AgentLog().find(hbs_failed) != std::string::npos; }, std::chrono::seconds(20)));
  EXPECT_TRUE(ReadSink(SinkOut()).heartbeat_counts.empty());
}

TEST_F(TlsDelivery, CheckModeNamesTheKeyOfAFileItCannotUse) {
  heartbeat_more_ = R"(, "tls": )" + Tls(pki_->ca, pki_->expired_cert, pki_->expired_key);
  StartAgent();  // writes the configuration; the run itself ends at once
  const auto r = RunProcess({SW_AGENT_ZERO_PAUSE_BIN, "-check", "-c", dir_ / "cfg.json"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("fail: heartbeat.tls.cert_file: " + pki_->expired_cert + ": the certificate has expired"),
            std::string::npos)
      << r.err;
}

}  // namespace
