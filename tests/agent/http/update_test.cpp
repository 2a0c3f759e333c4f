// The update route with fake senders: what is refused, and what is sent.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <sstream>

#include "tests/agent/http/http_fixture.h"
#include "tests/support/fake_transport.h"
#include "tests/support/log_capture.h"

namespace agent::http {
namespace {

// What the route handed to each send, read from the test transport.
struct Seen {
  std::vector<model::MetricValue> updated;
  std::vector<model::MetricValue> gray;
  std::vector<model::StringMetricValue> texts;
  // Calls are counted apart from the values, so a send with an empty list would still show.
  int update_calls = 0, gray_calls = 0, text_calls = 0;
};

// Records every send; fails the normal and text sends while `fail` is set.
class FakeSenders {
 public:
  using Op = testsupport::FakeTransport::Op;
  // Only the normal and text sends get a scripted answer here, so Fail does not reach the gray
  // one. Both callbacks hold a pointer to this object, which therefore has to stay where it is.
  FakeSenders() {
    transport_.SetAnswer(Op::kUpdate, [this](const testsupport::FakeTransport::Sent& s) {
      // Every normal send has to be a first attempt; a retry fails the test even when the answer
      // comes out right.
      EXPECT_EQ(s.attempt, 0);
      return Answer();
    });
    transport_.SetAnswer(Op::kStringUpdate, [this](const testsupport::FakeTransport::Sent&) { return Answer(); });
  }
  // The routes run on connection threads; the transport's lock orders what
  // they recorded before the test reads it. The snapshot stays valid until
  // the next call.
  const Seen& Synced() {
    // Clears the stored snapshot and binds the reference to it in one step. The counts are rebuilt
    // from the transport's whole record, so they cover everything since the last Reset, not since
    // the last call.
    Seen& seen = seen_ = Seen{};
    for (const auto& s : transport_.SentBy(Op::kUpdate)) {
      ++seen.update_calls;
      for (const auto& v : s.values) seen.updated.push_back(*v);
    }
    for (const auto& s : transport_.SentBy(Op::kUpdateGray)) {
      ++seen.gray_calls;
      for (const auto& v : s.values) seen.gray.push_back(*v);
    }
    for (const auto& s : transport_.SentBy(Op::kStringUpdate)) {
      ++seen.text_calls;
      seen.texts.insert(seen.texts.end(), s.texts.begin(), s.texts.end());
    }
    return seen;
  }
  // An empty text means success, which is how Reset switches the failure off.
  void Fail(std::string text) {
    std::lock_guard lk(mu_);
    fail_ = std::move(text);
  }
  void Reset() {
    transport_.Clear();
    Fail("");
  }

 private:
  // Runs on connection threads while the test may be calling Fail, so the text is read under the
  // lock.
  common::Status Answer() {
    std::lock_guard lk(mu_);
    if (!fail_.empty()) return common::Status::Error(fail_);
    return {};
  }

  std::mutex mu_;
  std::string fail_;
  Seen seen_;
  // Declared last and so destroyed first: its callbacks use the mutex and the text above, which
  // must outlive it.
  testsupport::FakeTransport transport_;
};

class UpdateRouteTest : public HttpTest {
 protected:
  void AddTestRoutes(Router& router) override { AddRoutes(router); }
  FakeSenders fake_;
};

const std::string kNotFloat = "value type is not float64 or string";
const std::string kNotUnique = "value type is not unique,valid is float64 or string";
const std::string kNull = "metric and endpoint is null";
// One complete numeric value with every member set, written as two literals that join into a
// single JSON list.
const std::string kOne = R"([{"Metric":"cpu.idle","Endpoint":"h1","Tags":"a=b","Value":1.5,"Timestamp":1800000000,)"
                         R"("MetricType":"GAUGE","Frequency":60}])";

TEST_F(UpdateRouteTest, BodiesAndAnswers) {
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string text;
    int update_calls, text_calls;
  };
  // A quoted number such as "1.5" counts as text. With two faults in one entry the member order
  // decides: a text value before a text timestamp gives the "not unique" answer, the timestamp
  // first gives the "not float64" one. A refused list sends nothing, not even the good values
  // ahead of the bad one, hence the zero call counts in each 400 row.
  const std::vector<Case> cases = {
      {"empty list", "[]", 200, "success", 0, 0},
      {"null list", "null", 200, "success", 0, 0},
      {"numeric", kOne, 200, "success", 1, 0},
      {"text", R"([{"Metric":"m","Endpoint":"h","Value":"1.5","Timestamp":1}])", 200, "success", 0, 1},
      {"members in other case", R"([{"metric":"m","ENDPOINT":"h","value":2}])", 200, "success", 1, 0},
      {"mixed", R"([{"Metric":"m","Endpoint":"h","Value":1},{"Metric":"m","Endpoint":"h","Value":"x"}])", 400,
       kNotUnique, 0, 0},
      {"text value, text timestamp", R"([{"Metric":"m","Endpoint":"h","Value":"x","Timestamp":"1"}])", 400, kNotUnique,
       0, 0},
      {"text timestamp first", R"([{"Metric":"m","Endpoint":"h","Timestamp":"1","Value":"x"}])", 400, kNotFloat, 0, 0},
      {"object", R"({"Metric":"m","Endpoint":"h","Value":1})", 400, kNotFloat, 0, 0},
      {"text timestamp", R"([{"Metric":"m","Endpoint":"h","Value":1,"Timestamp":"1"}])", 400, kNotFloat, 0, 0},
      {"fractional timestamp", R"([{"Metric":"m","Endpoint":"h","Value":1,"Timestamp":1.5}])", 400, kNotFloat, 0, 0},
      {"entry not an object", R"([1])", 400, kNotFloat, 0, 0},
      {"not JSON", R"([{"Metric":)", 400, kNotFloat, 0, 0},
      {"empty body", "", 400, kNotFloat, 0, 0},
      {"no endpoint", R"([{"Metric":"m","Value":1}])", 400, kNull, 0, 0},
      {"no metric in text list", R"([{"Endpoint":"h","Value":"v"}])", 400, kNull, 0, 0},
      {"second value empty", R"([{"Metric":"m","Endpoint":"h","Value":1},{"Metric":"","Endpoint":"h"}])", 400, kNull, 0,
       0},
      {"null entry", R"([{"Metric":"m","Endpoint":"h","Value":1},null])", 400, kNull, 0, 0},
      {"invalid UTF-8 text", "[{\"Metric\":\"m\",\"Endpoint\":\"h\",\"Value\":\"\xff\xfe\"}]", 400,
       "value is not valid UTF-8", 0, 0},
      {"invalid UTF-8 metric", "[{\"Metric\":\"m\xc3\",\"Endpoint\":\"h\",\"Value\":1}]", 400,
       "value is not valid UTF-8", 0, 0},
  };
  auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the calls of earlier cases would add to the counts checked below.
    fake_.Reset();
    auto r = client.Post("/api/update", c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.text);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(fake_.Synced().update_calls, c.update_calls);
    EXPECT_EQ(fake_.Synced().text_calls, c.text_calls);
    EXPECT_EQ(fake_.Synced().gray_calls, 0);
  }
}

TEST_F(UpdateRouteTest, TypeFaultsAreLoggedWithTheBody) {
  testsupport::LogCapture log;
  auto client = Client();
  auto r = client.Post("/api/update", R"({"not":"a list"})", "application/json");
  ASSERT_TRUE(r);
  r = client.Post("/api/update", R"([{"Metric":"m","Endpoint":"h","Value":1},{"Value":"x"}])", "application/json");
  ASSERT_TRUE(r);
  // The logged wording says int64 where the answer to the client says float64, so the two texts
  // have to be matched separately.
  EXPECT_TRUE(log.Contains(R"([http][Update] value type is not int64 or string {"not":"a list"})"));
  EXPECT_TRUE(log.Contains(R"([http][Update] value type is not unique [{"Metric":"m")"));
}

// A refused body reaches the log escaped and cut: a line feed in it cannot
// start a line of its own, and a large one leaves 4 KiB and its size.
TEST_F(UpdateRouteTest, RefusedBodyLoggedEscapedAndCut) {
  testsupport::LogCapture log;
  auto client = Client();
  auto r = client.Post("/api/update", "{\"a\":1}\n[ERROR][forged] agent stopped\r\n\t", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  const std::string head = R"({"pad":")";
  // The head is 8 bytes and the closing quote and brace are 2, so the padding of 2097142 brings
  // the body to exactly 2 MiB, the 2097152 bytes named in the note.
  std::string big = head + std::string((2u << 20) - head.size() - 2, 'a') + "\"}";
  r = client.Post("/api/update", big, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  const std::string note = "... (2097152 bytes, first 4096 shown)";
  ASSERT_TRUE(log.Contains(note));
  // In this raw literal \n, \r and \t are a backslash and a letter, so it matches only the escaped
  // form on a single line.
  ASSERT_TRUE(log.Contains(R"(value type is not int64 or string {"a":1}\n[ERROR][forged] agent stopped\r\n\t)"));
  std::istringstream lines(log.Text());
  int cut_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 tests for a prefix: the forged text may stand inside a
    // line but must not begin one.
    EXPECT_NE(line.rfind("[ERROR][forged]", 0), 0u) << line;
    const auto at = line.find("value type is not int64 or string " + head);
    if (at == std::string::npos) continue;
    ++cut_lines;
    // Takes everything from the body's start to the end of the line, so the comparison also shows
    // that nothing follows the note. The padding has no character that needs escaping, so 4096
    // body bytes appear as 4096 log bytes.
    const std::string excerpt = line.substr(line.find(head, at));
    EXPECT_EQ(excerpt, big.substr(0, 4096) + note);
  }
  EXPECT_EQ(cut_lines, 1);
}

TEST_F(UpdateRouteTest, ValuesSentUnchanged) {
  auto client = Client();
  auto r = client.Post("/api/update", kOne, "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(fake_.Synced().updated.size(), 1u);
  // Refers into the snapshot, so no further call to Synced may come before the last check on it.
  const auto& v = fake_.Synced().updated[0];
  EXPECT_EQ(v.Metric, "cpu.idle");
  EXPECT_EQ(v.Endpoint, "h1");
  EXPECT_EQ(v.Tags, "a=b");
  EXPECT_EQ(v.Value, 1.5);
  EXPECT_EQ(v.Timestamp, 1800000000);
  EXPECT_EQ(v.MetricType, "GAUGE");
  EXPECT_EQ(v.Frequency, 60);

  fake_.Reset();
  r = client.Post("/api/update", R"([{"Metric":"m","Endpoint":"h","Tags":"t=1","Value":"up","Timestamp":7}])",
                  "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(fake_.Synced().texts.size(), 1u);
  EXPECT_EQ(fake_.Synced().texts[0].Value, "up");
  EXPECT_EQ(fake_.Synced().texts[0].Tags, "t=1");
  EXPECT_EQ(fake_.Synced().texts[0].Timestamp, 7);
}

TEST_F(UpdateRouteTest, GrayTierGetsNumericValues) {
  config::UpdateConfig([](config::GlobalConfig& c) { c.transfer.gray = "/skywatch3/gray"; });
  auto client = Client();
  auto r = client.Post("/api/update", kOne, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(fake_.Synced().update_calls, 1);
  ASSERT_EQ(fake_.Synced().gray.size(), 1u);
  EXPECT_EQ(fake_.Synced().gray[0].Metric, "cpu.idle");
  // Text values have no gray path.
  fake_.Reset();
  r = client.Post("/api/update", R"([{"Metric":"m","Endpoint":"h","Value":"v"}])", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(fake_.Synced().text_calls, 1);
  EXPECT_EQ(fake_.Synced().gray_calls, 0);
}

TEST_F(UpdateRouteTest, SendErrorAnswered400WithItsText) {
  // The gray tier is configured so that the zero gray calls below come from the failed normal send
  // and not from a missing setting.
  config::UpdateConfig([](config::GlobalConfig& c) { c.transfer.gray = "/skywatch3/gray"; });
  fake_.Fail("transfer down");
  auto client = Client();
  auto r = client.Post("/api/update", kOne, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "transfer down");
  EXPECT_EQ(fake_.Synced().gray_calls, 0);  // the normal tier failed first
  fake_.Fail("no string server");
  r = client.Post("/api/update", R"([{"Metric":"m","Endpoint":"h","Value":"v"}])", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "no string server");
}

TEST_F(UpdateRouteTest, BodyOverLimitIs413) {
  auto client = Client();
  // One byte over the limit, and all spaces: the size alone has to decide, since a body read as
  // JSON would be answered with 400 instead.
  const std::string big(kMaxBodyBytes + 1, ' ');
  auto r = client.Post("/api/update", big, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(fake_.Synced().update_calls, 0);
  // The listener goes on.
  r = client.Post("/api/update", "[]", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace agent::http
