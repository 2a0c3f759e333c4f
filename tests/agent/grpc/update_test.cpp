/*
 * Drives the transfer senders against fake gRPC servers, and checks the log text renderers and the
 * empty-token warning separately. A fixture test points the global configuration or the name
 * service at a server, calls `Update`, `UpdateGary` or `StringUpdate`, and then compares what the
 * server received with the returned status, the captured log and the counters. Configuration, name
 * entries, counters and the connection pool outlive a single test, so the fixture empties the pool
 * and sets its own address first, and success and connection counts are compared with a snapshot
 * taken before the call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "agent/config/config.h"
#include "agent/grpc/grpc_cache.h"
#include "agent/grpc/token.h"
#include "agent/grpc/transfer.h"
#include "agent/grpc/wire_text.h"
#include "agent/stats/counters.h"
#include "corvane/nameservice/name_container.h"
#include "skywatch3.pb.h"
#include "tests/agent/grpc/fake_servers.h"
#include "tests/support/count_of.h"
#include "tests/support/log_capture.h"

namespace agent::grpc {
namespace {

using testsupport::FakeServer;
using testsupport::LogCapture;

// Distinctive enough to search for: tests expect it in the requests a server receives and expect
// captured logs not to contain it.
constexpr char kToken[] = "Tk7q2Zp9Xw";

// Paths and records are built in step, so entry i of both describes the same server. An empty list
// registers the name with no nodes, which is how the tests make an address lookup fail.
void Register(const std::string& short_name, const std::vector<const FakeServer*>& servers) {
  std::vector<std::string> paths;
  std::vector<corvane::nameservice::NameNodeContent> records;
  for (const auto* s : servers) {
    paths.push_back("/svc/" + s->addr());
    records.push_back({"127.0.0.1", static_cast<uint32_t>(s->port()), ""});
  }
  corvane::nameservice::SetNameBatch(short_name, paths, records);
}

// Tag, value and timestamp all derive from the index, so a received value can be tied to its
// position: index 249 carries "core=249", 249.5 and 1700000249. Halves are exact in binary
// floating point, so tests may compare them with plain equality.
model::MetricList Values(int n) {
  model::MetricList out;
  for (int i = 0; i < n; ++i) {
    auto v = std::make_shared<model::MetricValue>();
    v->Metric = "cpu.usage";
    v->Endpoint = "127.0.0.2";
    v->Tags = "core=" + std::to_string(i);
    v->Value = i + 0.5;
    v->Timestamp = 1700000000 + i;
    v->MetricType = "GAUGE";
    v->Frequency = 10;
    out.push_back(v);
  }
  return out;
}

// A snapshot of counters that run on across tests; subtract two snapshots rather than expecting
// absolute totals. `Now` fills the members by position, so their order must match its initializer.
struct Stats {
  int64_t success, current, max, created;
  static Stats Now() {
    return {stats::TransferSuccessNum.load(), stats::TransferCurrentLatency.load(), stats::TransferMaxLatency.load(),
            stats::TransferCreateGrpcConnections.load()};
  }
};

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Idle connections left by earlier tests would be reused first.
    GGrpcCache().ClearConn(GGrpcCache().Addresses());
    UseAddr(server.addr());
  }
  // An empty address sends the pooled and string senders to the name service instead. The timeout
  // is in seconds: a value of 1 expires before a server delay of 1500 ms.
  static void UseAddr(const std::string& addr, int64_t timeout = 5) {
    config::UpdateConfig([&](config::GlobalConfig& c) {
      c.ip = "127.0.0.2";
      c.transfer.addr = addr;
      c.transfer.timeout = timeout;
      c.transfer.token = kToken;
    });
  }
  // GoogleTest builds a new fixture for each test, so the recorded requests start empty, and the
  // address is already known when `SetUp` runs.
  FakeServer server;
};

TEST_F(UpdateTest, EmptyListDoesNothing) {
  LogCapture cap;
  const Stats before = Stats::Now();
  EXPECT_TRUE(Update({}, 0).ok());
  EXPECT_TRUE(server.updates().empty());
  // This can only hold because `SetUp` emptied the pool; it shows that the call returned before
  // asking for a connection.
  EXPECT_TRUE(GGrpcCache().GetConnNums().empty()) << "no connection taken";
  const Stats after = Stats::Now();
  EXPECT_EQ(after.success, before.success);
  EXPECT_EQ(after.created, before.created);
  EXPECT_FALSE(cap.Contains("[grpc][Update]"));
}

TEST_F(UpdateTest, SuccessDeliversEveryValueWithTheTokenAndCounts) {
  LogCapture cap;
  // Far above any latency another test here sets. The maximum carries over between tests, so only
  // a new record lets it be compared with an exact value.
  server.set_latency(1'000'000'000'000);
  const Stats before = Stats::Now();
  ASSERT_TRUE(Update(Values(250), 0).ok());

  const auto got = server.updates();
  ASSERT_EQ(got.size(), 1u);
  const auto& req = got[0];
  EXPECT_EQ(req.token(), kToken);
  EXPECT_EQ(req.ip(), "127.0.0.2");
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(req.sessionid(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << req.sessionid();
  ASSERT_EQ(req.metricvalues_size(), 250);
  EXPECT_EQ(req.metricvalues(249).tags(), "core=249");
  EXPECT_EQ(req.metricvalues(249).value(), 249.5);
  EXPECT_EQ(req.metricvalues(249).timestamp(), 1700000249);
  EXPECT_EQ(req.metricvalues(0).metrictype(), "GAUGE");
  EXPECT_EQ(req.metricvalues(0).frequency(), 10);

  const Stats after = Stats::Now();
  // Counts values, not calls: one request with 250 values adds 250.
  EXPECT_EQ(after.success - before.success, 250);
  EXPECT_EQ(after.current, 1'000'000'000'000);
  EXPECT_EQ(after.max, 1'000'000'000'000);
  EXPECT_EQ(after.created - before.created, 1);
  EXPECT_EQ(GGrpcCache().GetConnNums()[server.addr()], 1) << "given back";

  // The session id comes from the request the server received, so the match ties the logged line
  // to what was really sent.
  EXPECT_TRUE(cap.Contains("[grpc][Update] request to transfer: " + server.addr() + ",body: SessionId: \"" +
                           req.sessionid() + "\" Ip: \"127.0.0.2\" MetricValues { Metric: \"cpu.usage\""));
  EXPECT_TRUE(cap.Contains("[grpc][Update] response from transfer: " + server.addr() +
                           ",body: {\"Total\":250,\"Invalid\":0,\"Latency\":1000000000000,\"Message\":\"ok\","
                           "\"SessionId\":\"" +
                           req.sessionid() + "\"}"));

  // The connection goes back and is reused: no second dial. The next request
  // carries only its own values.
  ASSERT_TRUE(Update(Values(1), 0).ok());
  EXPECT_EQ(Stats::Now().created - before.created, 1);
  // The server's own view agrees with the counter: both requests came from one peer.
  EXPECT_EQ(server.peers(), 1u);
  const auto both = server.updates();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].metricvalues_size(), 1);
  EXPECT_EQ(both[1].token(), kToken);
  EXPECT_NE(both[1].sessionid(), req.sessionid());
  EXPECT_TRUE(cap.Contains("request to transfer: " + server.addr() + ",body: SessionId: \"" + both[1].sessionid()));
  EXPECT_FALSE(cap.Contains(kToken));
}

TEST_F(UpdateTest, RetryLogsTheResponseButNotTheRequest) {
  LogCapture cap;
  // A non-zero second argument suppresses the request line only; the request is still sent and its
  // response still logged.
  ASSERT_TRUE(Update(Values(3), 1).ok());
  ASSERT_EQ(server.updates().size(), 1u);
  EXPECT_TRUE(cap.Contains("[grpc][Update] response from transfer: " + server.addr()));
  EXPECT_FALSE(cap.Contains("[grpc][Update] request to transfer: " + server.addr()));
}

TEST_F(UpdateTest, FailuresAreOrdinaryErrorsAndCountNothing) {
  LogCapture cap;
  struct Case {
    const char* name;
    bool fail;
    // Also selects the timeout below: any delay above zero gets the short one.
    int delay_ms;
    const char* code;
  };
  // Only the deadline case has a short deadline: a first call on a slow
  // (sanitized, loaded) machine may need more than a second to connect.
  for (const Case& c : {Case{"server error", true, 0, "Internal"}, Case{"deadline", false, 1500, "DeadlineExceeded"}}) {
    FakeServer s;
    s.set_fail(c.fail);
    s.set_delay(std::chrono::milliseconds(c.delay_ms));
    // An idle pooled connection is used ahead of the configured address, so one left over from the
    // previous case would take this call to the wrong server.
    GGrpcCache().ClearConn(GGrpcCache().Addresses());
    // In the deadline case the server waits 1500 ms against a timeout of 1 second, so the call
    // must expire; the other case gets 10 seconds and fails through the server's error.
    UseAddr(s.addr(), c.delay_ms > 0 ? 1 : 10);
    const Stats before = Stats::Now();
    auto st = Update(Values(250), 0);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_NE(st.error().find(c.code), std::string::npos) << st.error();
    EXPECT_EQ(Stats::Now().success, before.success) << c.name;
    EXPECT_TRUE(cap.Contains("[grpc][Update] sender to transfer: " + s.addr() + " failed: " + st.error())) << c.name;
  }
  // Refused connection: nothing listens there any more.
  std::string closed;
  {
    // Borrows a port that was just in use: the server ends with this block, while the copied
    // address stays for the dial below.
    FakeServer gone;
    closed = gone.addr();
  }
  GGrpcCache().ClearConn(GGrpcCache().Addresses());
  UseAddr(closed, 1);
  auto st = Update(Values(1), 0);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("Unavailable"), std::string::npos) << st.error();
}

TEST_F(UpdateTest, ReusedConnectionToAnotherServerIsTheOneLogged) {
  LogCapture cap;
  FakeServer picked;
  // An idle connection to `server` (A) in the pool.
  auto take = GGrpcCache().GetOneConn(server.addr());
  ASSERT_TRUE(take.ok());
  // `Close` hands the connection back to the pool as idle rather than ending it; the `Update`
  // below travels over it.
  take->conn->Close();
  // The name service only knows B.
  UseAddr("");
  Register("transferns", {&picked});

  ASSERT_TRUE(Update(Values(2), 0).ok());
  // The pooled connection wins although the configured address is empty and the name service knows
  // only `picked`. The log must therefore name the server at the other end, not the one a lookup
  // would give.
  EXPECT_EQ(server.updates().size(), 1u);
  EXPECT_TRUE(picked.updates().empty());
  EXPECT_TRUE(cap.Contains("[grpc][Update] request to transfer: " + server.addr() + ",body:"));
  EXPECT_TRUE(cap.Contains("[grpc][Update] response from transfer: " + server.addr() + ",body:"));
}

TEST_F(UpdateTest, NoAddressAnywhereFails) {
  LogCapture cap;
  UseAddr("");
  // Overwrites whatever an earlier test registered under this name.
  Register("transferns", {});
  auto st = Update(Values(1), 0);
  EXPECT_EQ(st.error(), "get transfer addr from zk failed");
  // Even an empty list needs an address here, whereas `Update` returns success for one before
  // looking for a server.
  auto st2 = StringUpdate({});
  EXPECT_EQ(st2.error(), "get transfer addr from zk failed");
  EXPECT_TRUE(cap.Contains("[grpc][Update] get transfer addr from zk failed:"));
  EXPECT_TRUE(cap.Contains("[grpc][StringUpdate] get transfer addr from zk failed:"));
}

TEST_F(UpdateTest, GrayTierAlwaysAsksTheNameServiceAndSendsEmptyLists) {
  LogCapture cap;
  FakeServer gray;
  Register("transfergray", {&gray});
  // Unlike `Update`, this sends a request for an empty list, so the server sees two requests, the
  // first with no values.
  ASSERT_TRUE(UpdateGary({}).ok());
  ASSERT_TRUE(UpdateGary(Values(3)).ok());
  const auto got = gray.updates();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].metricvalues_size(), 0);
  EXPECT_EQ(got[1].metricvalues_size(), 3);
  EXPECT_EQ(got[1].token(), kToken);
  EXPECT_NE(got[0].sessionid(), got[1].sessionid());
  // `SetUp` left `transfer.addr` pointing at `server`, so a fallback to it would show up here.
  EXPECT_TRUE(server.updates().empty()) << "transfer.addr is not used";
  EXPECT_TRUE(cap.Contains("[grpc][UpdateGary] request to transfer: " + gray.addr() + ",body: SessionId:"));
  EXPECT_TRUE(cap.Contains("[grpc][UpdateGary] response from transfer: " + gray.addr() + ",body: {\"Total\":3,"));
  EXPECT_FALSE(cap.Contains(kToken));

  // The earlier successful calls do not help: with no nodes registered, the next lookup fails.
  Register("transfergray", {});
  EXPECT_EQ(UpdateGary(Values(1)).error(), "get UpdateGary addr from zk failed");
}

TEST_F(UpdateTest, StringUpdateSendsTextValuesInOrder) {
  LogCapture cap;
  std::vector<model::StringMetricValue> values = {{"app.state", "host-1", "a=b", "running", 1700000000},
                                           {"app.note", "host-1", "", "<ok & fine>", 1700000001}};
  ASSERT_TRUE(StringUpdate(values).ok());
  const auto got = server.string_updates();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].token(), kToken);
  ASSERT_EQ(got[0].metricvalues_size(), 2);
  EXPECT_EQ(got[0].metricvalues(1).value(), "<ok & fine>");
  EXPECT_EQ(got[0].metricvalues(0).tags(), "a=b");
  const std::string sid = got[0].sessionid();
  EXPECT_TRUE(cap.Contains("[grpc][StringUpdate] request to transfer: " + server.addr() + ",body: {\"sessionid\":\"" +
                           sid +
                           "\",\"ip\":\"127.0.0.2\",\"metricvalues\":["
                           "{\"metric\":\"app.state\",\"endpoint\":\"host-1\",\"tags\":\"a=b\",\"value\":\"running\","
                           "\"timestamp\":1700000000},"
                           "{\"metric\":\"app.note\",\"endpoint\":\"host-1\",\"tags\":\"\",\"value\":"
                           "\"\\u003cok \\u0026 fine\\u003e\",\"timestamp\":1700000001}]}"));
  EXPECT_TRUE(cap.Contains("[grpc][StringUpdate] response from transfer: " + server.addr()));
  EXPECT_FALSE(cap.Contains(kToken));
  EXPECT_TRUE(GGrpcCache().GetConnNums().empty()) << "one-off connection, no pool";
}

TEST(WireTextTest, RequestTextLeavesOutDefaultsAndTheToken) {
  skywatch3::TransferRequest req;
  req.set_sessionid("s-1");
  req.set_token(kToken);
  auto* m = req.add_metricvalues();
  m->set_metric("say \"hi\"\n");
  // An explicit zero is indistinguishable from an unset field in the output, so the expected text
  // has no Value for this entry.
  m->set_value(0);
  m->set_timestamp(5);
  auto* m2 = req.add_metricvalues();
  m2->set_value(0.1);
  m2->set_frequency(-3);
  // A value with only defaults still prints as an empty block, so the number of blocks matches the
  // number of values.
  req.add_metricvalues();
  EXPECT_EQ(transferRequestText(req),
            "SessionId: \"s-1\" MetricValues { Metric: \"say \\\"hi\\\"\\n\" Timestamp: 5 } "
            "MetricValues { Value: 0.1 Frequency: -3 } MetricValues { }");

  skywatch3::TransferStringRequest sreq;
  sreq.set_token(kToken);
  // The JSON form differs from the text form: empty members stay, and only the token is left out.
  EXPECT_EQ(formatTransferStringRequest(sreq), "{\"sessionid\":\"\",\"ip\":\"\",\"metricvalues\":[]}");
}

using testsupport::CountOf;

TEST(WireTextTest, RequestTextsStopAtTheBoundAndCountWhatTheyLeaveOut) {
  constexpr int kValues = 20000;  // 1.4 to 2.8 MB of text
  skywatch3::TransferRequest req;
  skywatch3::TransferStringRequest sreq;
  for (const auto& v : Values(kValues)) {
    auto* m = req.add_metricvalues();
    m->set_metric(v->Metric);
    m->set_tags(v->Tags);
    m->set_value(v->Value);
    auto* s = sreq.add_metricvalues();
    s->set_metric(v->Metric);
    s->set_tags(v->Tags);
    s->set_value("v");
  }
  // Each form is rendered twice: `cut` with the default bound and `whole` with SIZE_MAX, which
  // serves as the uncut reference.
  struct Case {
    const char* what;
    std::string cut, whole;
    std::string record;  // how each value starts
    std::string close;   // what closes the shown values
  } cases[] = {
      {"text form", transferRequestText(req), transferRequestText(req, SIZE_MAX), "MetricValues {", ""},
      {"string form", formatTransferStringRequest(sreq), formatTransferStringRequest(sreq, SIZE_MAX),
       "{\"metric\":", "]}"},
  };
  for (const auto& c : cases) {
    // Guards the test itself: if the full text came near the bound, nothing would be cut and the
    // checks below would prove nothing.
    ASSERT_GT(c.whole.size(), kRequestTextMax + kRequestTextMax / 4) << c.what;
    // Shows that `record` occurs exactly once per value, which the sum at the end relies on.
    ASSERT_EQ(CountOf(c.whole, c.record), static_cast<std::size_t>(kValues)) << c.what;
    // Only the end is matched: the expression engine is slow on megabytes.
    const std::size_t open = c.cut.rfind(" (");
    ASSERT_NE(open, std::string::npos) << c.what;
    const std::string tail = c.cut.substr(open);
    std::smatch m;
    // The match refers into `tail`, so `tail` must stay alive until `m[1]` is read below.
    ASSERT_TRUE(std::regex_match(tail, m, std::regex(" \\((\\d+) more values not shown\\)"))) << c.what << ": " << tail;
    const std::string shown = c.cut.substr(0, open);
    // The bound covers the shown values and their closing text, but not the notice after them. The
    // lower limit catches a renderer that stops while further values would still fit.
    EXPECT_LE(shown.size(), kRequestTextMax) << c.what;
    EXPECT_GT(shown.size(), kRequestTextMax - 200) << c.what;
    // Whole values only, the first ones, and every other one counted.
    ASSERT_TRUE(shown.ends_with(c.close)) << c.what;
    // The closing text must come off first: in the full text it appears only after the last value,
    // so the prefix comparison would fail with it.
    const std::string values = shown.substr(0, shown.size() - c.close.size());
    EXPECT_EQ(c.whole.compare(0, values.size(), values), 0) << c.what;
    // What follows the shown part in the full text must be a separator and the start of another
    // value, a space in the text form and a comma in JSON. That proves the cut fell between two
    // values.
    EXPECT_TRUE(c.whole.compare(values.size(), c.record.size() + 1, " " + c.record) == 0 ||
                c.whole.compare(values.size(), c.record.size() + 1, "," + c.record) == 0)
        << c.what;
    // Shown and omitted values must add up: with 5000 shown, the notice has to say 15000.
    EXPECT_EQ(CountOf(values, c.record) + std::stoul(m[1].str()), static_cast<std::size_t>(kValues)) << c.what;
  }
}

TEST_F(UpdateTest, ARequestLineOverTheBoundIsCutInTheLog) {
  LogCapture cap;
  ASSERT_TRUE(Update(Values(20000), 0).ok());
  ASSERT_EQ(server.updates().size(), 1u);
  // The cut concerns the log alone; the server still receives every value.
  EXPECT_EQ(server.updates()[0].metricvalues_size(), 20000);
  ASSERT_TRUE(cap.Contains("more values not shown)\n"));
  const std::string text = cap.Text();
  const auto start = text.find("[grpc][Update] request to transfer: ");
  ASSERT_NE(start, std::string::npos);
  const std::string line = text.substr(start, text.find('\n', start) - start);
  EXPECT_LE(line.size(), kRequestTextMax + 64);
  // Only the last shown value and the notice are matched. As the pattern allows no braces inside
  // the block, it passes only if that value is complete.
  const std::string tail = line.substr(line.rfind(" MetricValues {"));
  EXPECT_TRUE(std::regex_match(tail, std::regex(" MetricValues \\{[^{}]* \\} \\(\\d+ more values not shown\\)")))
      << tail;
}

TEST(WireTextTest, HeartbeatJsonOmitsZeroRequestMembersButNotResponseMembers) {
  skywatch3::HeartbeatAliveRequest req;
  req.set_ip("10.0.0.1");
  req.set_count(3);
  EXPECT_EQ(heartbeatRequestJson(req), "{\"Ip\":\"10.0.0.1\",\"Count\":3}");
  req.set_sessionid("x");
  req.set_timestamp(9);
  // Members appear in a fixed order, whatever order the setters ran in.
  EXPECT_EQ(heartbeatRequestJson(req), "{\"Ip\":\"10.0.0.1\",\"SessionId\":\"x\",\"TimeStamp\":9,\"Count\":3}");
  EXPECT_EQ(heartbeatRequestJson(skywatch3::HeartbeatAliveRequest()), "{}");
  EXPECT_EQ(heartbeatResponseJson(skywatch3::HeartbeatAliveResponse()), "{\"Ip\":\"\",\"Count\":0,\"TimeStamp\":0}");
}

TEST(TokenTest, EmptyTokenIsWarnedOnce) {
  LogCapture cap;
  config::UpdateConfig([](config::GlobalConfig& c) { c.transfer.token = "0123456789"; });
  EXPECT_FALSE(WarnEmptyToken());
  // The cleared token stays in the global configuration after this test; the `UpdateTest` fixture
  // sets its own again in `SetUp`.
  config::UpdateConfig([](config::GlobalConfig& c) { c.transfer.token.clear(); });
  EXPECT_TRUE(WarnEmptyToken());
  EXPECT_TRUE(cap.Contains("transfer.token is empty: requests carry no access token"));
}

}  // namespace
}  // namespace agent::grpc
