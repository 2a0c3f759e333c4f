#include "common/net/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace common::net {
namespace {

using std::chrono::milliseconds;

class LocalServer {
 public:
  LocalServer() {
    svr_.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("body-of-ok", "text/plain"); });
    svr_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    svr_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    svr_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = req.get_header_value("Content-Type") == "application/json" ? 200 : 415;
      res.set_content(req.body, "text/plain");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  ~LocalServer() {
    svr_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpGet, StatusBodyRedirectsAndDeadline) {
  LocalServer s;
  struct Case {
    std::string path;
    bool follow;
    milliseconds timeout;
    bool done;
    int status;
    std::string body;
  } cases[] = {
      {"/ok", false, milliseconds(2000), true, 200, "body-of-ok"},
      {"/missing", false, milliseconds(2000), true, 404, ""},
      {"/moved", true, milliseconds(2000), true, 200, "body-of-ok"},
      {"/moved", false, milliseconds(2000), true, 302, ""},
      {"/slow", false, milliseconds(300), false, 0, ""},
  };
  for (const auto& c : cases) {
    std::string body;
    const auto got = HttpGet(s.Url(c.path), c.timeout, c.follow, [&](const char* d, std::size_t n) {
      body.append(d, n);
      return true;
    });
    EXPECT_EQ(got.done, c.done) << c.path << " " << got.error;
    EXPECT_EQ(got.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(body, c.body) << c.path;
    }
    if (!c.done) {
      EXPECT_FALSE(got.error.empty());
    }
  }
}

TEST(HttpGet, OnlyWebAddressesAreFetched) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1:70/", "127.0.0.1:80/x",
                          "http://user:secret@127.0.0.1:1/x", "http:///x"}) {
    bool called = false;
    const auto got = HttpGet(url, milliseconds(500), true, [&](const char*, std::size_t) { return called = true; });
    EXPECT_FALSE(got.done) << url;
    EXPECT_FALSE(called) << url;
    EXPECT_NE(got.error.find("only http and https"), std::string::npos) << url << ": " << got.error;
    EXPECT_EQ(got.error.find("secret"), std::string::npos) << got.error;
  }
}

TEST(UrlForLog, CredentialsAndQueryAreLeftOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080/plugin/a.sh", "http://127.0.0.1:8080/plugin/a.sh"},
      {"https://h/plugin/?token=s3cret&name=a.sh", "https://h/plugin/?..."},
      {"https://user:s3cret@h/p/a.sh", "https://...@h/p/a.sh"},
      {"https://h/p/a@b.sh#frag", "https://h/p/a@b.sh?..."},
      {"https://h?k=a@b", "https://h?..."},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(UrlForLog(url), shown) << url;
}

TEST(HttpGet, SinkRefusalStopsTheTransfer) {
  LocalServer s;
  const auto got = HttpGet(s.Url("/ok"), milliseconds(2000), false, [](const char*, std::size_t) { return false; });
  EXPECT_FALSE(got.done);
}

TEST(HttpPost, BodyTypeAndReply) {
  LocalServer s;
  std::string reply;
  const auto got = HttpPost(s.Url("/echo"), R"([{"a":1}])", "application/json", milliseconds(2000), reply);
  ASSERT_TRUE(got.done) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(reply, R"([{"a":1}])");
  // Nothing listens on port 1 of loopback.
  const auto refused = HttpPost("http://127.0.0.1:1/api/update", "x", "application/json", milliseconds(500), reply);
  EXPECT_FALSE(refused.done);
  EXPECT_FALSE(refused.error.empty());
}

}  // namespace
}  // namespace common::net
