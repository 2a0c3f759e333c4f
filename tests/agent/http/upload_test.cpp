// The upload route through the real forwarding to in-process transfer servers:
// the checks and their codes, what reaches the tiers, and the counters.
#include <gtest/gtest.h>
#include <httplib.h>

#include "agent/grpc/transfer.h"
#include "agent/http/push/upload_checks.h"
#include "agent/model/transport.h"
#include "agent/stats/counters.h"
#include "corvane/nameservice/name_container.h"
#include "tests/agent/grpc/fake_servers.h"
#include "tests/agent/http/http_fixture.h"
#include "tests/support/log_capture.h"

namespace agent::http {
namespace {

using testsupport::FakeServer;

// The tests post JSON to the upload route and follow it through the checks and the real gRPC
// transport to two in-process servers, one for the normal tier and one for the gray tier. They
// compare the answer, the requests the servers recorded and the process-wide counters. SetUp
// points the configuration at the normal server and registers the gray server under its name, but
// the gray tier stays unused until a test sets its path. Value and Body build the request text,
// and a server's latency, invalid count or failure is set before the post it should affect.
class UploadRouteTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    config::UpdateConfig([this](config::GlobalConfig& c) {
      c.transfer.addr = normal_.addr();
      c.transfer.timeout = 5;
    });
    // Only makes the gray server's address known by name. Forwarding to it also needs
    // transfer.gray set, which the gray test does itself.
    corvane::nameservice::SetNameBatch("transfergray", {"/gray/" + gray_.addr()},
                                       {{"127.0.0.1", static_cast<uint32_t>(gray_.port()), ""}});
  }
  // The real transport: the forwarding goes to the fake gRPC servers.
  void AddTestRoutes(Router& router) override {
    model::InstallTransport(grpc::GrpcTransport());
    AddRoutes(router);
  }
  // The installed transport outlives the test, so an empty one replaces it and later tests do not
  // send through gRPC.
  void TearDown() override {
    HttpTest::TearDown();
    model::InstallTransport({});
  }

  httplib::Result Post(const std::string& body) { return Client().Post("/api/upload", body, "application/json"); }

  FakeServer normal_;
  FakeServer gray_;
};

// The strings go into the JSON unescaped. A case that wants a line feed in the endpoint therefore
// passes a backslash and an n, which the JSON parser turns into the line feed.
std::string Value(const std::string& metric, const std::string& endpoint, const std::string& tags, int64_t ts) {
  return R"({"Metric":")" + metric + R"(","Endpoint":")" + endpoint + R"(","Tags":")" + tags +
         R"(","Value":1.5,"Timestamp":)" + std::to_string(ts) + "}";
}
// Takes values already joined by commas, so an empty string gives an empty list. An empty token is
// sent as an empty member, not left out.
std::string Body(const std::string& values, const std::string& token = "producer-token") {
  return R"({"SessionId":"s1","MetricValues":[)" + values + R"(],"Token":")" + token + R"("})";
}
const std::string kGood = Value("sys.cpu.idle", "h1", "core=0", 1800000000);

TEST_F(UploadRouteTest, ChecksInOrderAndTheirAnswers) {
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string answer;
  };
  const std::string ok1 = R"({"Message":"ok","RetCode":0,"SessionId":"s1","Total":1})";
  // Builds the answer for a refused value, with the members in byte order because the body is
  // compared as text. The total counts every entry of the list, a null one included.
  auto refused = [](int64_t code, const std::string& message, int total) {
    return R"({"Message":")" + message + R"(","RetCode":)" + std::to_string(code) + R"(,"SessionId":"s1","Total":)" +
           std::to_string(total) + "}";
  };
  // A body that cannot be read as a request is answered without session id or total. Values are
  // checked one after the other, not rule by rule: with "cpu.idle" first and a missing endpoint
  // second, the answer is 110111 for the first value, although the second breaks the rule with the
  // lower code. One bad value refuses the whole request.
  const std::vector<Case> cases = {
      {"valid", Body(kGood), 200, ok1},
      {"underscores", Body(Value("a_b_c", "h", "", 1)), 200, ok1},
      {"tags with a second pair", Body(Value("a.b.c", "h", "a=b,c=d", 1)), 200, ok1},
      {"tags with a bare word after", Body(Value("a.b.c", "h", "a=b,c", 1)), 200, ok1},
      {"empty list", Body(""), 200, R"({"Message":"ok","RetCode":0,"SessionId":"s1","Total":0})"},
      {"not JSON", "{\"MetricValues\":[", 400, R"({"Message":"Invalid data Format","RetCode":110102})"},
      {"a list, not a request", "[]", 400, R"({"Message":"Invalid data Format","RetCode":110102})"},
      {"text value", Body(R"({"Metric":"a.b.c","Endpoint":"h","Value":"1","Timestamp":1})"), 400,
       R"({"Message":"Invalid data Format","RetCode":110102})"},
      {"text timestamp", Body(R"({"Metric":"a.b.c","Endpoint":"h","Value":1,"Timestamp":"1"})"), 400,
       R"({"Message":"Invalid data Format","RetCode":110102})"},
      {"no endpoint", Body(Value("a.b.c", "", "", 1)), 400, refused(110103, "metric or endpoint is null", 1)},
      {"null entry", Body(kGood + ",null"), 400, refused(110103, "metric or endpoint is null", 2)},
      {"endpoint with bar", Body(Value("a.b.c", "web|1", "", 1)), 400,
       refused(110110, "Endpoint contains invalid character, /n or |", 1)},
      {"endpoint with line feed", Body(Value("a.b.c", "web\\n1", "", 1)), 400,
       refused(110110, "Endpoint contains invalid character, /n or |", 1)},
      {"two-part metric", Body(Value("cpu.idle", "h", "", 1)), 400, refused(110111, "metric invalid", 1)},
      {"upper-case metric", Body(Value("Sys.cpu.idle", "h", "", 1)), 400, refused(110111, "metric invalid", 1)},
      {"zero timestamp", Body(Value("a.b.c", "h", "", 0)), 400,
       refused(110112, "timestamp invalid, less than or equal zero", 1)},
      {"tags start with =", Body(Value("a.b.c", "h", "=b", 1)), 400,
       refused(110113, "tags invalid, not in a=b format", 1)},
      {"tags end with =", Body(Value("a.b.c", "h", "a=", 1)), 400,
       refused(110113, "tags invalid, not in a=b format", 1)},
      {"tags with colon", Body(Value("a.b.c", "h", "a:b=c", 1)), 400,
       refused(110113, "tags invalid, not in a=b format", 1)},
      {"first failing value decides", Body(Value("cpu.idle", "h", "", 1) + "," + Value("a.b.c", "", "", 0)), 400,
       refused(110111, "metric invalid", 2)},
      {"no token", Body(kGood, ""), 400,
       R"({"Message":"Third part request token is empty","RetCode":110107,"SessionId":"s1","Total":1,"Valid":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter keeps its value across cases and tests, so only the difference is compared. A
    // refused request adds one, however many values it holds.
    const int64_t failed_before = stats::ThirdPartFailedNum.load();
    auto r = Post(c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.answer);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(stats::ThirdPartFailedNum.load() - failed_before, c.status == 200 ? 0 : 1);
  }
}

TEST_F(UploadRouteTest, MetricAndTagRules) {
  // A metric needs at least three non-empty parts of lower-case letters or digits, split by dots
  // or underscores: "a_b_c" has three and passes, "a.b" has two and does not.
  for (const char* good : {"a.b.c", "a_b_c", "a.b_c.d", "0.1.2", "sys.cpu.idle"})
    EXPECT_TRUE(ValidUploadMetric(good)) << good;
  for (const char* bad : {"", "a.b", "a..b.c", ".a.b.c", "a.b.c.", "a.b-c.d", "a.B.c", "a b.c.d"}) {
    EXPECT_FALSE(ValidUploadMetric(bad)) << bad;
  }
  // Empty tags pass. Otherwise there must be an equals sign that is neither first nor last, and no
  // colon anywhere. The pairs are not checked one by one, so "a=b,c" and "a==b" pass too.
  for (const char* good : {"", "a=b", "a=b,c=d", "a=b,c", "a==b"}) EXPECT_TRUE(ValidUploadTags(good)) << good;
  for (const char* bad : {"=b", "a=", "a", "a:b=c", "a=b:c", "="}) EXPECT_FALSE(ValidUploadTags(bad)) << bad;
}

TEST_F(UploadRouteTest, ForwardsTheProducersRequest) {
  normal_.set_latency(7);
  auto r = Post(R"({"MetricValues":[)" + kGood + R"(],"Token":"producer-token"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The answer shows the session id as received: none.
  EXPECT_EQ(r->body, R"({"Message":"ok","RetCode":0,"SessionId":"","Total":1})");
  const auto got = normal_.updates();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].token(), "producer-token");
  EXPECT_EQ(got[0].ip(), "127.0.0.2");  // the agent's ip fills an empty one
  // A session id left out is filled in for the forwarded request only; the answer above still
  // shows it empty.
  EXPECT_EQ(got[0].sessionid().size(), 36u);
  ASSERT_EQ(got[0].metricvalues_size(), 1);
  const auto& v = got[0].metricvalues(0);
  EXPECT_EQ(v.metric(), "sys.cpu.idle");
  EXPECT_EQ(v.endpoint(), "h1");
  EXPECT_EQ(v.tags(), "core=0");
  EXPECT_EQ(v.value(), 1.5);
  EXPECT_EQ(v.timestamp(), 1800000000);
  EXPECT_TRUE(gray_.updates().empty());  // no gray tier configured

  // A given ip and session id are kept.
  r = Post(R"({"SessionId":"mine","Ip":"10.9.9.9","MetricValues":[)" + kGood + R"(],"Token":"t"})");
  ASSERT_TRUE(r);
  // The server keeps each request it received, so the second one is at index 1.
  ASSERT_EQ(normal_.updates().size(), 2u);
  EXPECT_EQ(normal_.updates()[1].ip(), "10.9.9.9");
  EXPECT_EQ(normal_.updates()[1].sessionid(), "mine");
}

TEST_F(UploadRouteTest, InvalidValuesReportedByTheServer) {
  const std::string two = Body(kGood + "," + kGood);
  // With both of two points invalid the request is refused; with one of two it is still answered
  // 200. Partly accepted counts as success.
  normal_.set_invalid(2);
  auto r = Post(two);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(
      r->body,
      R"({"Invalid":2,"Message":"points total:2,invalid num:2","RetCode":110109,"SessionId":"s1","Total":2,"Valid":0})");
  EXPECT_EQ(stats::ThirdPartInvalidPoints.load(), 2);

  normal_.set_invalid(1);
  r = Post(two);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The counter holds the figure of the latest request and not a sum, which would be 3 here.
  EXPECT_EQ(stats::ThirdPartInvalidPoints.load(), 1);
}

TEST_F(UploadRouteTest, CountersAndLatency) {
  const int64_t success = stats::ThirdPartSuccessNum.load();
  // The latency is the figure the server reports, not a measured time: no call here takes that
  // long. The high value also exceeds what other tests in the process set, so it has to be the
  // maximum.
  normal_.set_latency(900000);
  ASSERT_TRUE(Post(Body(kGood + "," + kGood)));
  normal_.set_latency(3);
  ASSERT_TRUE(Post(Body(kGood)));
  // Success counts points and not requests: two in the first post and one in the second.
  EXPECT_EQ(stats::ThirdPartSuccessNum.load() - success, 3);
  EXPECT_EQ(stats::ThirdPartCurrentLatency.load(), 3);
  EXPECT_EQ(stats::ThirdPartMaxLatency.load(), 900000);
  // The statistics route shows the same counters.
  auto r = Client().Get("/api/stats");
  ASSERT_TRUE(r);
  EXPECT_NE(
      r->body.find(R"(thirdpart.transfer.max.latency{module=agent,type=gauge,interface=Update,protocol=grpc}":900000)"),
      std::string::npos)
      << r->body;
}

TEST_F(UploadRouteTest, ServerFailuresAnswered) {
  testsupport::LogCapture log;
  normal_.set_fail(true);
  auto r = Post(Body(kGood));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find(R"("RetCode":110108)"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("injected failure"), std::string::npos) << r->body;
  EXPECT_TRUE(log.Contains("[grpc][ThirdPartUpdate] sender to transfer: " + normal_.addr() + " failed: "));
  // The token never reaches the log.
  EXPECT_FALSE(log.Contains("producer-token"));

  normal_.Shutdown();
  // With no configured address the transfer servers are looked up by name, and the empty batch set
  // next leaves that lookup without a result. Both are needed to reach the 110105 answer.
  config::UpdateConfig([](config::GlobalConfig& c) { c.transfer.addr.clear(); });
  corvane::nameservice::SetNameBatch("transferns", {}, {});
  r = Post(Body(kGood));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body,
            R"({"Message":"get transfer addr from zk failed","RetCode":110105,"SessionId":"s1","Total":1,"Valid":0})");
}

TEST_F(UploadRouteTest, GrayTierGetsTheSameRequest) {
  config::UpdateConfig([](config::GlobalConfig& c) { c.transfer.gray = "/skywatch3/gray"; });
  auto r = Post(R"({"MetricValues":[)" + kGood + R"(],"Token":"t"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_EQ(normal_.updates().size(), 1u);
  ASSERT_EQ(gray_.updates().size(), 1u);
  // The request carried no session id, so equal ids show that one was generated once and shared by
  // both tiers.
  EXPECT_EQ(gray_.updates()[0].sessionid(), normal_.updates()[0].sessionid());
  EXPECT_EQ(gray_.updates()[0].token(), "t");

  const int64_t gray_failed = stats::ThirdPartGrayFailedNum.load();
  const int64_t failed = stats::ThirdPartFailedNum.load();
  // Only the gray server fails; the normal one still accepts the request. The client gets a 400
  // all the same, but the failure goes to the gray counter and the normal failure counter stays as
  // it was.
  gray_.set_fail(true);
  r = Post(Body(kGood));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // The gray answer: no RetCode, the session id under "SessionID".
  EXPECT_EQ(r->body.rfind(R"({"Invalid":0,"Message":"rpc error: code = Internal desc = injected failure")", 0), 0u)
      << r->body;
  EXPECT_NE(r->body.find(R"("SessionID":"s1","Total":1})"), std::string::npos) << r->body;
  EXPECT_EQ(stats::ThirdPartGrayFailedNum.load() - gray_failed, 1);
  EXPECT_EQ(stats::ThirdPartFailedNum.load(), failed);
}

}  // namespace
}  // namespace agent::http
