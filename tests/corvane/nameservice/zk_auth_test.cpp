// ZooKeeper credentials: their parsing, a node whose ACL admits only them, a
// new session that must add them again, and a server that refuses them. The
// secret never reaches a log line.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "corvane/nameservice/fetch.h"
#include "corvane/nameservice/name_container.h"
#include "corvane/zookeeper/zk_conn.h"
#include "name_node.pb.h"
#include "tests/corvane/zookeeper/zk_test_server.h"
#include "tests/support/log_capture.h"

namespace corvane::zookeeper {
namespace {

using namespace std::chrono_literals;

// Serves both as the real credential and as the text searched for in errors and logs, so it must
// not occur in any other string of these tests.
constexpr const char* kPassword = "pw-Zq7x3-only-here";

TEST(ZkAuthTest, ParsesSchemeAndCredentialWithoutQuotingTheText) {
  struct Case {
    std::string text;
    // The split is at the first colon only: digest:ops:pw gives the scheme digest and the
    // credential ops:pw, whose own colon stays. A text with no colon, or with nothing on one side
    // of it, is refused, which nullopt stands for.
    std::optional<ZkAuth> want;
  } cases[] = {
      {"digest:ops:" + std::string(kPassword), ZkAuth{"digest", "ops:" + std::string(kPassword)}},
      {"sasl:x", ZkAuth{"sasl", "x"}},
      {"digestops" + std::string(kPassword), std::nullopt},
      {":ops:" + std::string(kPassword), std::nullopt},
      {"digest:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = ParseZkAuth(c.text);
    ASSERT_EQ(got.ok(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      // A refused text may still hold the password, as when the colon after the scheme was left
      // out, so the message must not echo its input.
      EXPECT_EQ(got.error().find(kPassword), std::string::npos) << got.error();
    }
  }
  // For digest, the part before the credential's colon is shown and the rest left out; for sasl
  // only the scheme is.
  EXPECT_EQ(AuthDescription({"digest", "ops:" + std::string(kPassword)}), "digest user ops");
  EXPECT_EQ(AuthDescription({"sasl", kPassword}), "sasl");
}

class ZkAuthServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SW_REQUIRE_ZK();
    svc_ = testsupport::TestPath("svc");
    short_ = testsupport::TestPath();
    auto owner = initZkConn(Authed());
    ASSERT_TRUE(owner) << owner.error();
    skywatch3::NameNodeContent record;
    record.set_ip("127.0.0.31");
    record.set_port(7031);
    // ZooKeeper checks each node's own ACL and a child inherits nothing, so both nodes are made
    // with the restriction: listing is checked against svc_, reading against its child.
    ASSERT_TRUE(owner->CreateNode(svc_, "", false, ZkConn::Access::kCreatorOnly));
    ASSERT_TRUE(owner->CreateNode(svc_ + "/a", record.SerializeAsString(), false, ZkConn::Access::kCreatorOnly));
  }
  static ZkTarget Authed(const std::string& password = kPassword) {
    return {testsupport::ZkAddr(), ZkAuth{"digest", "svc-user:" + password}};
  }
  std::string svc_;
  std::string short_;
};

TEST_F(ZkAuthServerTest, TheNodeIsReadableWithTheCredentialsAndRefusedWithoutThem) {
  struct Case {
    const char* what;
    ZkTarget target;
    bool readable;
  } cases[] = {
      {"credentials", Authed(), true},
      {"none", ZkTarget(testsupport::ZkAddr()), false},
      {"wrong password", Authed("not-the-password"), false},
  };
  for (const auto& c : cases) {
    // The three targets share one server address, so a pool keyed by address alone could hand the
    // later cases the session authenticated for the first.
    auto conn = GetZkInstance(c.target);
    // Connecting works even with the wrong password: digest takes any name and password as an
    // identity, and only the ACL check on a node refuses it.
    ASSERT_TRUE(conn) << c.what << ": " << conn.error();
    const auto children = conn->ListChildren(svc_);
    const auto data = conn->GetNode(svc_ + "/a");
    EXPECT_EQ(children.ok(), c.readable) << c.what;
    EXPECT_EQ(data.ok(), c.readable) << c.what;
    if (!c.readable) {
      ASSERT_FALSE(children);
      EXPECT_NE(children.error().find("(NoAuth)"), std::string::npos) << children.error();
      // A refusal by the ACL leaves the session working, so it must not count as a closed
      // connection.
      EXPECT_FALSE(IsConnectionClosed(children.error()));
    }
  }
}

TEST_F(ZkAuthServerTest, TheRegistryReadNamesTheRefusalInAnErrorLineWithoutTheSecret) {
  testsupport::LogCapture logs;
  EXPECT_FALSE(nameservice::FetchZkListName(testsupport::ZkAddr(), short_, svc_));
  EXPECT_TRUE(logs.Contains("[name_container][FetchZkName] get children " + svc_ +
                            " instance error=not authenticated (NoAuth)"));

  ASSERT_TRUE(nameservice::FetchZkListName(Authed(), short_, svc_));
  auto got = nameservice::GetAllInstance(short_);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].ip, "127.0.0.31");
  EXPECT_EQ(logs.Text().find(kPassword), std::string::npos);
}

// The client repeats the credentials on each reconnection of one session
// only: a session that replaces a lost one must be given them again.
TEST_F(ZkAuthServerTest, ASessionThatReplacesALostOneIsAuthenticatedAgain) {
  auto first = GetZkInstance(Authed());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->GetNode(svc_ + "/a"));
  first->session->Close();

  auto second = GetZkInstance(Authed());
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->session, first->session);  // the handle's address may be reused
  auto data = second->GetNode(svc_ + "/a");
  EXPECT_TRUE(data) << data.error();
}

TEST_F(ZkAuthServerTest, RefusedCredentialsEndTheConnectWithAnErrorLineWithoutTheSecret) {
  testsupport::LogCapture logs;
  std::stop_source give_up;
  std::jthread timer([&](std::stop_token done) {
    // 300 naps of 100 ms bound the connect at about 30 s, after which it is told to stop instead
    // of hanging the test; the short naps let the timer end soon after the connect returns.
    for (int i = 0; i < 300 && !done.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
    give_up.request_stop();
  });
  // A scheme the server does not know fails the authentication itself, unlike a wrong digest
  // password, which is refused only at a node.
  auto got =
      initZkConn({testsupport::ZkAddr(), ZkAuth{"nosuchscheme", "ops:" + std::string(kPassword)}}, give_up.get_token());
  timer.request_stop();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ErrAuthFailed);
  EXPECT_TRUE(logs.Contains("refused the session's credentials (nosuchscheme): credentials refused (AuthFailed)"));
  EXPECT_EQ(logs.Text().find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace corvane::zookeeper
