// The tiers' TLS settings on every call path: pooled and one-off transfer
// channels, the heartbeat tier's calls, and pooled channels that a reload of
// the settings leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/config/config.h"
#include "agent/config/tls_files.h"
#include "agent/grpc/grpc_cache.h"
#include "agent/grpc/heartbeat_alive.h"
#include "agent/grpc/mine_plugins.h"
#include "agent/grpc/transfer.h"
#include "agent/stats/counters.h"
#include "corvane/nameservice/name_container.h"
#include "tests/agent/grpc/fake_servers.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace agent::grpc {
namespace {

using testsupport::FakeServer;
using testsupport::ReadFile;

std::shared_ptr<::grpc::ServerCredentials> ServerTls(const std::string& cert, const std::string& key) {
  ::grpc::SslServerCredentialsOptions opts;
  opts.pem_key_cert_pairs.push_back({ReadFile(key), ReadFile(cert)});
  return ::grpc::SslServerCredentials(opts);
}

model::MetricList Values(int n) {
  model::MetricList out;
  for (int i = 0; i < n; ++i) {
    auto v = std::make_shared<model::MetricValue>();
    v->Metric = "cpu.usage";
    v->Endpoint = "127.0.0.2";
    v->Value = i;
    v->Timestamp = 1700000000 + i;
    out.push_back(v);
  }
  return out;
}

class TierTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    pki_ = new testsupport::TestPki(testsupport::MakeTestPki(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete dir_;
  }
  void SetUp() override {
    GGrpcCache().ClearConn(GGrpcCache().Addresses());
    HbsGrpcCache().ClearConn(HbsGrpcCache().Addresses());
    corvane::nameservice::SetNameBatch("heartbeatns", {"/svc/" + server_.addr()},
                                       {{"127.0.0.1", static_cast<uint32_t>(server_.port()), ""}});
    corvane::nameservice::SetNameBatch("transfergray", {"/svc/" + server_.addr()},
                                       {{"127.0.0.1", static_cast<uint32_t>(server_.port()), ""}});
  }
  void TearDown() override { config::SetConfig(config::GlobalConfig{}); }

  // Publishes a configuration whose tiers trust `transfer_ca` and `heartbeat_ca`
  // (empty: plain text), with the files read as a load reads them.
  void UseTls(const std::string& transfer_ca, const std::string& heartbeat_ca) {
    config::GlobalConfig c;
    c.ip = "127.0.0.2";
    c.transfer.addr = server_.addr();
    c.transfer.timeout = 5;
    c.heartbeat.timeout = 5;
    c.transfer.tls.ca_file = transfer_ca;
    c.heartbeat.tls.ca_file = heartbeat_ca;
    ASSERT_TRUE(config::LoadTlsFiles(&c).ok());
    config::SetConfig(std::move(c));
  }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline testsupport::TestPki* pki_ = nullptr;
  FakeServer server_{ServerTls(pki_->server_cert, pki_->server_key)};
};

TEST_F(TierTlsTest, EveryTransferPathSpeaksTlsWithTheTransferSettings) {
  UseTls(pki_->ca, "");
  EXPECT_TRUE(Update(Values(3), 0).ok());
  EXPECT_TRUE(UpdateGary(Values(2)).ok());
  EXPECT_TRUE(StringUpdate({{"text.metric", "127.0.0.2", "k=v", "up", 1700000000}}).ok());
  EXPECT_EQ(server_.updates().size(), 2u);
  EXPECT_EQ(server_.string_updates().size(), 1u);
  // The heartbeat tier stays in plain text, which the TLS server refuses.
  EXPECT_FALSE(MineHeartbeatAlive(1).ok());
  EXPECT_TRUE(server_.heartbeats().empty());
}

TEST_F(TierTlsTest, EveryHeartbeatCallSpeaksTlsWithTheHeartbeatSettings) {
  UseTls("", pki_->ca);
  EXPECT_TRUE(MineHeartbeatAlive(1).ok());
  EXPECT_TRUE(MinePlugins().ok());
  EXPECT_TRUE(KernelLogConf().ok());
  EXPECT_EQ(server_.heartbeats().size(), 1u);
  EXPECT_EQ(server_.plugin_asks().size(), 1u);
  EXPECT_EQ(server_.rule_asks().size(), 1u);
  testsupport::LogCapture cap;
  EXPECT_FALSE(Update(Values(1), 0).ok());
  EXPECT_TRUE(cap.Contains("[grpc][Update] sender to transfer: " + server_.addr() + " failed: "));
  EXPECT_TRUE(server_.updates().empty());
}

TEST_F(TierTlsTest, AReloadOfTheSettingsReplacesThePooledConnections) {
  UseTls(pki_->ca, pki_->ca);
  ASSERT_TRUE(Update(Values(1), 0).ok());
  ASSERT_TRUE(MineHeartbeatAlive(1).ok());
  ASSERT_EQ(GGrpcCache().GetConnNums()[server_.addr()], 1);
  ASSERT_EQ(HbsGrpcCache().GetConnNums()[server_.addr()], 1);

  // The idle connections are up and would still work: a failing call shows
  // that a new one was dialled with the new settings.
  UseTls(pki_->other_ca, pki_->other_ca);
  testsupport::LogCapture cap;
  EXPECT_FALSE(Update(Values(1), 0).ok());
  EXPECT_FALSE(MineHeartbeatAlive(2).ok());
  EXPECT_TRUE(cap.Contains("[grpc][MineHeartbeatAlive]get response from hbs " + server_.addr() + " failed: "));
  EXPECT_EQ(server_.updates().size(), 1u);
  EXPECT_EQ(server_.heartbeats().size(), 1u);

  // The same files again (read anew, as by a reload): the pool keeps its connection.
  UseTls(pki_->ca, pki_->ca);
  ASSERT_TRUE(Update(Values(1), 0).ok());
  UseTls(pki_->ca, pki_->ca);
  const int64_t created = stats::TransferCreateGrpcConnections.load();
  ASSERT_TRUE(Update(Values(1), 0).ok());
  EXPECT_EQ(stats::TransferCreateGrpcConnections.load(), created);
}

}  // namespace
}  // namespace agent::grpc
