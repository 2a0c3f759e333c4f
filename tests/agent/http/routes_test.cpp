// The route table as a client sees it, on both listeners.
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>

#include "agent/http/inspect/profiler.h"
#include "agent/http/http_server.h"
#include "agent/http/server/peer.h"
#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/cpu_history.h"
#include "agent/toolkits/sys/disk_history.h"
#include "common/base/clock.h"
#include "common/base/thread_name.h"
#include "corvane/log/log.h"
#include "corvane/log/logger.h"
#include "tests/agent/http/http_fixture.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace agent::http {
namespace {

const std::string kJson = "application/json; charset=utf-8";
const std::string kText = "text/plain; charset=utf-8";
// The adjacent raw strings join into one JSON line without line breaks. It is compared as a whole,
// so the order of the keys, ascending by path, counts as much as the texts.
const std::string kIndex =
    R"j({"/api/config":"查看配置文件","/api/dbmodel":"缓存查询","/api/metrics":"获取监控数据",)j"
    R"j("/api/reload":"重新加载配置","/api/stats":"查看统计信息","/api/update":"上传监控数据",)j"
    R"j("/api/upload":"上传监控数据(新)","/api/version":"查看版本信息","/debug/pprof":"pprof性能检测",)j"
    R"j("/debug/transferAddr":"用于配置动态修改调试"})j";

// One request and the answer wanted for it. The default `location` is a check too: a case that
// does not name one requires that the answer has no Location value.
struct Case {
  std::string method;
  std::string path;
  int status;
  std::string content_type;  // empty: not checked
  std::string body;          // a regular expression over the whole body
  std::string location = "";
};

// Any method other than GET, POST and PUT goes out as DELETE, so a new method in the table needs a
// branch here first. POST and PUT carry a small JSON body.
httplib::Result Send(httplib::Client& c, const std::string& method, const std::string& path) {
  if (method == "GET") return c.Get(path);
  if (method == "POST") return c.Post(path, "{}", "application/json");
  if (method == "PUT") return c.Put(path, "{}", "application/json");
  return c.Delete(path);
}

// Unpacks a whole gzip body in one call. Window bits of 15 + 16 give zlib the largest window and
// make it accept the gzip wrapper only, so a bare zlib stream fails here. Z_FINISH needs room for
// the complete result: a body that unpacks to more than 8 MiB does not reach Z_STREAM_END and
// fails the check.
std::string Gunzip(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(8 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// Makes a literal text usable as a regular expression by putting a backslash before each special
// character. In the replacement `$&` stands for the character found, so `{"a.b"}` becomes
// `\{"a\.b"\}`.
std::string Quote(const std::string& s) {
  return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST_F(HttpTest, RouteTableOnBothListeners) {
  // The histories outlive a single test, and other tests push into them. Emptied here, they give
  // the exact answers the table wants: `[null,null]` for ProcStat and `{}` for disk_stats.
  toolkits::sys::ProcStatHistory().Clear();
  toolkits::sys::DiskHistory().Clear();
  // A trailing slash is redirected only if the shorter path has a route for the same method: GET
  // /api/config/ gives 301, but POST /api/version/ gives 404 because only GET is served there. The
  // query survives the redirect. /debug/pprof goes the other way and gains a slash.
  const std::vector<Case> cases = {
      {"GET", "/api", 200, kJson, Quote(kIndex)},
      {"GET", "/api/", 301, "", ".*", "/api"},
      {"GET", "/api/config/", 301, "", ".*", "/api/config"},
      {"GET", "/api/dbmodel/?type=ProcStat", 301, "", ".*", "/api/dbmodel?type=ProcStat"},
      {"POST", "/api/version/", 404, kText, "404 page not found"},
      {"GET", "/nothing", 404, kText, "404 page not found"},
      {"GET", "/debug/transferAddr", 404, kText, "404 page not found"},
      {"GET", "/api/metrics", 200, "text/plain; version=0.0.4; charset=utf-8",
       R"((.|\n)*\nprocess_cpu_seconds_total [0-9.e+-]+\n(.|\n)*\nskywatch3_agent_queue_capacity 0\n(.|\n)*)"},
      {"GET", "/api/upload", 404, kText, "404 page not found"},
      {"GET", "/debug/pprof", 301, "", ".*", "/debug/pprof/"},
      {"GET", "/debug/pprof/", 200, kText, R"(/debug/pprof/\n(.|\n)*  profile: CPU profile(.|\n)*)"},
      {"GET", "/debug/pprof/symbol", 200, kText, "num_symbols: 1\n"},
      {"GET", "/debug/pprof/trace", 404, kText, "trace profiles are not offered by this agent\n"},
      {"GET", "/debug/pprof/heap", 404, kText,
       "heap profiles need the sampling allocator(.|\n)*TCMALLOC_SAMPLE_PARAMETER(.|\n)*"},
      {"GET", "/debug/pprof/nothing", 404, kText, "404 page not found"},
      {"POST", "/api/config", 404, kText, "404 page not found"},
      {"PUT", "/api", 404, kText, "404 page not found"},
      {"DELETE", "/api/version", 404, kText, "404 page not found"},
      {"GET", "/api/version", 200, kJson, R"(\{"commitNo":"[0-9a-f]{40}","status":"running","version":"2\.3\.2"\})"},
      {"GET", "/api/dbmodel", 200, kJson, R"("No this Map")"},
      {"GET", "/api/dbmodel?type=procstat", 200, kJson, R"("No this Map")"},
      {"GET", "/api/dbmodel?type=ProcStat", 200, kJson, R"(\[null,null\])"},
      {"GET", "/api/dbmodel?type=disk_stats", 200, kJson, R"(\{\})"},
      {"GET", "/api/config", 200, kJson,
       R"(\{"ip":"127\.0\.0\.2","zk":"","zk_auth":"","Plugin":\{"dir":"","wget":"","ca_file":"","user":""\},"heartbeat":\{.*"transfer":\{"addr":"","ns":"/skywatch3/transfer",.*"token":"\*\*\*\*\*\*","token_file":""\},.*"http":\{"enabled":true,"listen_port":0,"remote_admin":false\},.*\})"},
  };
  for (const char* addr : {"127.0.0.1", kHost}) {
    auto client = Client(addr);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(addr) + " " + c.method + " " + c.path);
      auto r = Send(client, c.method, c.path);
      ASSERT_TRUE(r) << httplib::to_string(r.error());
      EXPECT_EQ(r->status, c.status);
      if (!c.content_type.empty()) {
        EXPECT_EQ(r->get_header_value("Content-Type"), c.content_type);
      }
      // The pattern has to cover the whole body, not just occur in it. A dot does not match a line
      // feed in this grammar, which is why patterns for answers of several lines use `(.|\n)*`.
      EXPECT_TRUE(std::regex_match(r->body, std::regex(c.body))) << r->body;
      // A missing header reads as an empty string, so this also fails when an answer that is no
      // redirect carries a Location.
      EXPECT_EQ(r->get_header_value("Location"), c.location);
    }
  }
}

// What the pprof tool reads: a CPU profile (one at a time), names for
// addresses, the command line and the named threads.
TEST_F(HttpTest, ProfilerRoutes) {
  auto client = Client();
  std::thread busy;
  std::atomic<bool> stop{false};
  // A named thread that burns CPU, so the profile has samples and the thread list a known name.
  busy = std::thread([&] {
    // The name has 16 characters, and Linux keeps 15 of them for a thread. The list further down
    // is therefore searched for `test-busy-threa`.
    common::SetThreadName("test-busy-thread");
    // Volatile makes each addition a real load and store, so the loop keeps doing work that the
    // profiler can sample.
    volatile uint64_t x = 0;
    while (!stop) x = x + 1;
  });
  // One answer read before the second client thread starts: the HTTP
  // library builds its parsers' statics on first use behind a check that
  // ThreadSanitizer cannot see, so two threads' first reads look racy.
  ASSERT_TRUE(client.Get("/debug/pprof/cmdline"));
  // A profile keeps its samples in a file under TMPDIR while it holds the
  // slot: the second request goes once that file shows, not after a guess at
  // how long the first takes to start. An answer other than 409 after the
  // file has gone (the profile ended first on a starved machine) proves
  // nothing, and the round is taken again.
  testsupport::TempDir samples;
  testsupport::ScopedEnv tmpdir("TMPDIR", samples.path());
  std::future<httplib::Result> profile;
  httplib::Result second{nullptr, httplib::Error::Unknown};
  for (int round = 1;; ++round) {
    // The request blocks until its two seconds of profiling are over, so it runs on its own thread
    // with its own client, and `client` stays free for the competing request.
    profile = std::async(std::launch::async, [&] { return Client().Get("/debug/pprof/profile?seconds=2"); });
    std::filesystem::path file;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          // The directory was made for this test, so the first entry found in it is taken as the
          // sample file. Its path is kept because the check after the second request asks whether
          // it still exists.
          std::filesystem::directory_iterator it(samples.path());
          if (it != std::filesystem::directory_iterator()) file = it->path();
          return !file.empty();
        },
        std::chrono::seconds(20)));
    second = client.Get("/debug/pprof/profile?seconds=1");
    // Another round is taken only if the second request was answered with something other than 409
    // and the file is already gone. If the file still exists, the first profile still held the
    // slot and the answer counts, right or wrong. A failed request or the third round also ends
    // the loop, and the checks below then judge what came back.
    if (!second || second->status == 409 || std::filesystem::exists(file) || round == 3) break;
    // Collects the finished round's answer before the next round starts, so that two long profiles
    // of this test never compete for the one slot.
    profile.get();
  }
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);
  EXPECT_EQ(second->body, "a CPU profile is already being taken; ask again when it has finished\n");
  // A length past the bound is refused whether or not the slot is free.
  for (const char* seconds : {"301", "86400", "99999999999999999999"}) {
    SCOPED_TRACE(seconds);
    // 301 is the first length past the bound, and the longest value does not even fit in 64 bits.
    // Both have to end in the same 400, so a number too large to parse must not be taken for a
    // missing or a small one.
    auto r = client.Get(std::string("/debug/pprof/profile?seconds=") + seconds);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "seconds must be at most 300 (a CPU profile of up to 5 minutes)\n");
  }

  // Asked while the busy thread is still spinning: the pattern below wants it in state R, which it
  // would no longer have after `stop` is set.
  auto threads = client.Get("/debug/pprof/goroutine");
  ASSERT_TRUE(threads);
  EXPECT_TRUE(std::regex_search(threads->body, std::regex(R"(\nthread [0-9]+ \[test-busy-threa\] R \(running\)\n)")))
      << threads->body;
  EXPECT_TRUE(std::regex_search(threads->body, std::regex(R"(^threads: [0-9]+\n\n)"))) << threads->body;

  auto got = profile.get();
  // Set only after the profile has been answered, so that there was CPU use to sample over its
  // whole length.
  stop = true;
  busy.join();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status, 200) << got->body;
  // The profiler's binary header: words 0, 3 (header size), 0, period, 0.
  ASSERT_GT(got->body.size(), 5 * sizeof(uintptr_t));
  // The body is a run of bytes with no promise of alignment for a machine word, so the header is
  // copied out instead of being read through a cast pointer.
  std::array<uintptr_t, 5> header{};
  std::memcpy(header.data(), got->body.data(), sizeof header);
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 3u);
  EXPECT_GT(header[3], 0u);
  // It ends with the process's mappings, which name this test binary.
  EXPECT_NE(got->body.find("http_tests"), std::string::npos);
  // The slot is free again.
  EXPECT_EQ(client.Get("/debug/pprof/profile?seconds=1")->status, 200);

  // Names for addresses, in the lines the pprof tool parses; unknown ones are left out.
  const auto fn = reinterpret_cast<uintptr_t>(&ThreadList);
  char body[64];
  // Three addresses joined by plus signs: one a few bytes into the function, one that belongs to
  // nothing, and the function's start without the 0x prefix. With the function at 0x1000 the body
  // is `0x1004+0x1+1000`. The unknown 0x1 gets no line, so two lines are wanted below.
  std::snprintf(body, sizeof body, "0x%" PRIxPTR "+0x1+%" PRIxPTR "\n", fn + 4, fn);
  auto sym = client.Post("/debug/pprof/symbol", body, "text/plain");
  ASSERT_TRUE(sym);
  char want[64];
  // The line repeats the address that was asked for, not the start of the function. The
  // `[abi:cxx11]` part is the tag GCC puts on functions that return the newer std::string, and it
  // shows up in the demangled name.
  std::snprintf(want, sizeof want, "0x%" PRIxPTR "\tagent::http::ThreadList[abi:cxx11]()\n", fn + 4);
  EXPECT_EQ(sym->body.rfind(want, 0), 0u) << sym->body;
  EXPECT_EQ(std::count(sym->body.begin(), sym->body.end(), '\n'), 2) << sym->body;

  auto cmdline = client.Get("/debug/pprof/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_NE(cmdline->body.find("http_tests"), std::string::npos) << cmdline->body;
}

// The live exposition, plain and compressed, passes the Prometheus linter.
TEST_F(HttpTest, MetricsRouteGzipAndPromtool) {
  // Gives the exposition one sample with a known value, so that an exact line can be looked for
  // below.
  stats::SetGauge(stats::GaugeId::CpuUsage, {"cpu0"}, 12.5);
  auto client = Client();
  auto plain = client.Get("/api/metrics");
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->status, 200);
  EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
  EXPECT_NE(plain->body.find("# TYPE sys_host_cpu_usage gauge\nsys_host_cpu_usage{cpu=\"cpu0\"} 12.5\n"),
            std::string::npos)
      << plain->body;

  // Compressed once when the client accepts gzip.
  client.set_decompress(false);
  // The client was told not to decompress, so the raw gzip bytes and their header arrive as they
  // were sent. Otherwise the body would already be unpacked and Gunzip would fail on it.
  auto zipped = client.Get("/api/metrics", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(zipped);
  ASSERT_EQ(zipped->status, 200);
  // The count matters besides the value: a header added by both the handler and the HTTP library
  // would still read as gzip in the next check.
  EXPECT_EQ(zipped->get_header_value_count("Content-Encoding"), 1u);
  EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
  const std::string body = Gunzip(zipped->body);
  // The second scrape counts the first.
  EXPECT_NE(body.find("http_requests_total{code=\"200\",handler=\"prometheus\"} "), std::string::npos) << body;
  // A short answer goes out as it is: compressed it would only grow.
  auto version = client.Get("/api/version", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->get_header_value("Content-Encoding"), "");
  EXPECT_NE(version->body.find("\"version\""), std::string::npos) << version->body;

  // Stands after all the other checks because GTEST_SKIP leaves the test at this point. A host
  // without the tool still runs everything above.
  if (::access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed";
  testsupport::TempDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the shell command reads the file.
  std::ofstream(dir / "m.txt") << body;
  EXPECT_EQ(std::system(("/usr/bin/promtool check metrics < " + (dir / "m.txt") + " > /dev/null 2>&1").c_str()), 0)
      << body;
}

// Works on a router of its own, without a server. A GET is redirected with 301, but many clients
// turn a POST into a GET on that status. 307 obliges them to repeat the method and the body, so
// uploaded data is not lost on the way.
TEST_F(HttpTest, RedirectKeepsMethodForPost) {
  Router router;
  router.Add("POST", "/api/update", [](const httplib::Request&, httplib::Response&) {});
  auto m = router.Find("POST", "/api/update/", "");
  EXPECT_EQ(m.kind, Router::Match::kRedirect);
  EXPECT_EQ(m.status, 307);
  EXPECT_EQ(m.location, "/api/update");
  // The root path has no shorter form.
  EXPECT_EQ(router.Find("POST", "/", "").kind, Router::Match::kNotFound);
}

// An empty token is shown as empty and any other as six asterisks. The token set in the second
// half has one character, which shows that the mask does not give the length away.
TEST_F(HttpTest, TokenShownOnlyAsSet) {
  config::UpdateConfig([](config::GlobalConfig& c) { c.transfer.token = ""; });
  auto client = Client();
  auto r = client.Get("/api/config");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find(R"("token":"")"), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find("secret-token"), std::string::npos);
  config::UpdateConfig([](config::GlobalConfig& c) { c.transfer.token = "x"; });
  r = client.Get("/api/config");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find(R"("token":"******")"), std::string::npos) << r->body;
}

// Each history answers with two places, the newer entry first. After one update the second place
// is null, and after two both are filled.
TEST_F(HttpTest, DbModelShowsHistories) {
  toolkits::sys::ProcStatHistory().Clear();
  toolkits::sys::DiskHistory().Clear();
  ASSERT_TRUE(toolkits::sys::UpdateCpuStat().ok());
  auto client = Client();
  auto r = client.Get("/api/dbmodel?type=ProcStat");
  ASSERT_TRUE(r);
  auto one = nlohmann::json::parse(r->body);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_TRUE(one[1].is_null());
  EXPECT_TRUE(one[0]["Cpus"]["cpu"]["Total"].is_number_unsigned()) << r->body;
  ASSERT_TRUE(toolkits::sys::UpdateCpuStat().ok());
  r = client.Get("/api/dbmodel?type=ProcStat");
  ASSERT_TRUE(r);
  auto two = nlohmann::json::parse(r->body);
  EXPECT_TRUE(two[1].is_object());
  // The context switch count in /proc/stat only grows while the host is up, so the newer entry in
  // place 0 cannot be below the older one. Equality is allowed because the two readings are taken
  // close together.
  EXPECT_GE(two[0]["Ctxt"].get<uint64_t>(), two[1]["Ctxt"].get<uint64_t>());

  toolkits::sys::DiskStats d;
  d.Major = 8;
  d.Device = "sda";
  d.ReadRequests = 42;
  // A quarter of a second is printed as `.25`, not `.250`, since trailing zeros are dropped. The
  // pattern below accepts Z or an offset because the result depends on the host's time zone.
  d.TS = common::SysTime(std::chrono::seconds(1'800'000'000) + std::chrono::milliseconds(250));
  toolkits::sys::DiskHistory().Push({d});
  r = client.Get("/api/dbmodel?type=disk_stats");
  ASSERT_TRUE(r);
  auto disks = nlohmann::json::parse(r->body);
  ASSERT_TRUE(disks.contains("sda")) << r->body;
  EXPECT_EQ(disks["sda"][0]["ReadRequests"], 42);
  EXPECT_EQ(disks["sda"][0]["Major"], 8);
  EXPECT_TRUE(disks["sda"][1].is_null());
  EXPECT_TRUE(std::regex_match(disks["sda"][0]["TS"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.25(Z|[+-]\d\d:\d\d))")))
      << r->body;
  toolkits::sys::DiskHistory().Clear();
  toolkits::sys::ProcStatHistory().Clear();
}

// The route stores its `type` parameter as the transfer namespace and echoes it as a JSON string.
// A call without the parameter is no plain read: it stores an empty namespace, as the last check
// shows.
TEST_F(HttpTest, DebugTestSetsTransferNs) {
  auto client = Client();
  auto r = client.Get("/debug/test?type=/other/ns");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"("/other/ns")");
  EXPECT_EQ(config::Config()->transfer.ns, "/other/ns");
  r = client.Get("/debug/test");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"("")");
  r = client.Get("/api/config");
  ASSERT_TRUE(r);
  // The start of the following key is part of the search, so an empty `ns` that stands elsewhere
  // and is followed by another key does not count as a match.
  EXPECT_NE(r->body.find(R"("ns":"","gray")"), std::string::npos) << r->body;
}

TEST_F(HttpTest, FaultAnswers500AndListenerGoesOn) {
  auto client = Client();
  ::testing::internal::CaptureStderr();
  auto r = client.Get("/test/throw");
  // The capture ends as soon as the client has its answer, so the fault has to be logged before
  // the 500 goes out.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");
  EXPECT_NE(err.find("[http][Recovery] panic recovered: GET /test/throw: handler failed"), std::string::npos) << err;
  r = client.Get("/api");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(PeerRule, LoopbackAddresses) {
  for (const char* a : {"127.0.0.1", "127.0.0.2", "127.255.255.254", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackPeer(a)) << a;
  }
  for (const char* a :
       {"10.1.2.3", "128.0.0.1", "192.168.1.1", "::ffff:10.0.0.1", "fe80::1", "", "localhost", "127.0.0.1.5"}) {
    EXPECT_FALSE(IsLoopbackPeer(a)) << a;
  }
}

TEST(PeerRule, AdminRoutesRefuseRemotePeersUnlessAllowed) {
  Router router;
  AddRoutes(router);
  struct Route {
    std::string method, path;
    bool admin;
  };
  const std::vector<Route> routes = {
      {"GET", "/debug/test", true},  {"GET", "/api/reload", true},   {"GET", "/api", false},
      {"GET", "/api/config", false}, {"GET", "/api/version", false}, {"GET", "/api/dbmodel", false},
      {"GET", "/api/stats", false},  {"POST", "/api/update", true},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.path);
    httplib::Request req;
    req.method = route.method;
    req.path = route.path;
    // Requests are handed straight to the router, so the peer's address is set by hand; no real
    // connection from this address is needed.
    req.remote_addr = "10.1.2.3";
    const auto before = config::Config()->transfer.ns;
    httplib::Response res;
    router.Serve(req, res, false);
    if (route.admin) {
      EXPECT_EQ(res.status, 403);
      EXPECT_EQ(res.body, "forbidden");
    } else {
      EXPECT_EQ(res.status, 200);
    }
    // A refused request must be turned away before its handler runs. /debug/test would write the
    // namespace, so a 403 sent after the handler had run would show here.
    EXPECT_EQ(config::Config()->transfer.ns, before);
  }
  httplib::Request req;
  req.method = "GET";
  req.path = "/debug/test";
  req.remote_addr = "10.1.2.3";
  httplib::Response res;
  // The last argument lifts the rule for remote peers: the same request that got 403 above is now
  // served. Its handler does write the configuration, hence the reset that follows.
  router.Serve(req, res, true);
  EXPECT_EQ(res.status, 200);
  config::SetConfig(config::GlobalConfig{});
}

// A program on this host that talks to the host listener comes from one of
// the host's own addresses, not from loopback.
TEST(PeerRule, OwnAddressesCountAsLocal) {
  common::ManualClock clock;
  // From here on time moves only through Advance, so the ages of the address list below are exact
  // and need no sleeping. The clock is a local object and has to be taken out again before the
  // test returns.
  common::SetClock(&clock);
  // The link-local address carries its interface name, while the peer further down comes as plain
  // `fe80::1`. The two must still be taken for the same address.
  std::vector<std::string> interfaces = {"192.0.2.10", "fd00::10", "fe80::1%eth0"};
  int listings = 0;
  SetAddressLister([&] {
    ++listings;
    return interfaces;
  });
  config::GlobalConfig cfg;
  cfg.ip = "198.51.100.7";
  config::SetConfig(cfg);
  Router router;
  AddRoutes(router);
  // Asks for a route that is closed to remote peers, with remote administration off. 200 therefore
  // means the peer counted as local, and 403 that it counted as a stranger.
  auto status_for = [&](const std::string& peer) {
    httplib::Request req;
    req.method = "GET";
    req.path = "/debug/pprof/cmdline";
    req.remote_addr = peer;
    httplib::Response res;
    router.Serve(req, res, false);
    return res.status;
  };
  const std::vector<std::pair<std::string, int>> peers = {
      {"192.0.2.10", 200},   {"::ffff:192.0.2.10", 200}, {"fd00::10", 200}, {"fe80::1", 200},
      {"198.51.100.7", 200},  // the configured ip, whatever the interfaces say
      {"192.0.2.11", 403},   {"10.1.2.3", 403},          {"fd00::11", 403}, {"", 403},
  };
  for (const auto& [peer, status] : peers) EXPECT_EQ(status_for(peer), status) << peer;
  // Strangers do not make the list be read again within a second.
  EXPECT_EQ(listings, 1);

  // An address added to an interface counts once the list is a second old.
  interfaces.push_back("192.0.2.11");
  // The clock has not moved since the list was read, so the new address is still unknown. One
  // second later the same question makes the list be read again and gets 200.
  EXPECT_EQ(status_for("192.0.2.11"), 403);
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(status_for("192.0.2.11"), 200);
  EXPECT_EQ(listings, 2);
  // Known peers are served from the list; one removed stops counting within
  // half a minute.
  interfaces.erase(interfaces.begin());
  // The list was last read at second 1. At second 21 it is 20 seconds old and still answers for
  // the removed address without a new reading; at second 31 it is 30 seconds old, is read again,
  // and the address is refused.
  clock.Advance(std::chrono::seconds(20));
  EXPECT_EQ(status_for("192.0.2.10"), 200);
  EXPECT_EQ(listings, 2);
  clock.Advance(std::chrono::seconds(10));
  EXPECT_EQ(status_for("192.0.2.10"), 403);
  EXPECT_EQ(listings, 3);

  // The lister refers to `interfaces` and `listings`, and the clock to a local object. All of them
  // end with this test, so both hooks are removed here, before a later test can call into them.
  SetAddressLister(nullptr);
  common::SetClock(nullptr);
  config::SetConfig(config::GlobalConfig{});
}

// Without a test list the interfaces themselves are read.
TEST(PeerRule, InterfaceAddressesAreOwn) {
  SetAddressLister(nullptr);
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  std::vector<std::string> mine;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface can be listed without an address, and packet sockets show up with a family of
    // their own. Neither can be turned into an IP text.
    if (i->ifa_addr == nullptr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
    char host[NI_MAXHOST];
    const socklen_t len = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // NI_NUMERICHOST gives the address as text without asking a name server. Link-local IPv6
    // addresses come with their `%interface` part, so IsOwnAddress has to accept that form as
    // well.
    if (getnameinfo(i->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) mine.emplace_back(host);
  }
  freeifaddrs(list);
  // Makes sure the loop below has something to check; with an empty list it would pass without
  // testing anything.
  ASSERT_NE(std::find(mine.begin(), mine.end(), "127.0.0.1"), mine.end());
  for (const auto& a : mine) EXPECT_TRUE(IsOwnAddress(a)) << a;
  EXPECT_FALSE(IsOwnAddress("203.0.113.9"));
}

class ReloadTest : public HttpTest {};

TEST_F(ReloadTest, ReloadReadsTheFileAndSetsTheLevel) {
  const std::string path = dir_ / "cfg.json";
  std::string text = testsupport::ReadFile(std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json");
  // Sends the log files into the test's temporary directory, because the reload puts the file's
  // log settings into effect.
  text = std::regex_replace(text, std::regex(R"("logdir": "log")"), "\"logdir\": \"" + (dir_ / "log") + "\"");
  text = std::regex_replace(text, std::regex(R"("loglevel": "INFO")"), R"("loglevel": "ERROR")");
  testsupport::WriteFile(path, text);
  config::SetConfigFile(path);
  auto client = Client();
  ::testing::internal::CaptureStderr();
  auto r = client.Get("/api/reload");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(r->get_header_value("Content-Type"), kText);
  EXPECT_NE(err.find("[INFO][config][LoadConfig] read config file: " + path + " success"), std::string::npos) << err;
  EXPECT_EQ(config::Config()->log.loglevel, "ERROR");
  // This value comes from the example file, so it shows that the file as a whole was taken over
  // and not just the level.
  EXPECT_EQ(config::Config()->zk, "127.0.0.1:2181");
  ASSERT_NE(corvane::log::Glogger(), nullptr);
  EXPECT_EQ(corvane::log::Glogger()->OutputLevel(), corvane::log::kError);
}

// A file that no longer loads is answered with its error line; the agent
// keeps the configuration it runs with and goes on serving.
TEST_F(ReloadTest, BrokenFileAnswers500AndKeepsTheRunningConfiguration) {
  const std::string path = dir_ / "cfg.json";
  const std::string good = testsupport::ReadFile(std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json");
  struct Case {
    std::string text;  // empty: the file is gone
    std::string error;
  };
  const Case cases[] = {
      {"{\"ip\": ", "[ERROR][config][LoadConfig] parse config file: " + path + " fail: "},
      {std::regex_replace(good, std::regex(R"("zk": "[^"]*")"), R"("zk": "127.0.0.1")"),
       "[ERROR][config][LoadConfig] check config file: " + path + " fail: "},
      {"", "[ERROR][config][LoadConfig] config file: " + path + " is not existent"},
  };
  config::SetConfigFile(path);
  auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.text.empty()) {
      // The cases before this one wrote the file, so it has to be deleted for the server to find
      // nothing at the same path.
      std::remove(path.c_str());
    } else {
      testsupport::WriteFile(path, c.text);
    }
    const auto before = config::Config();
    ::testing::internal::CaptureStderr();
    auto r = client.Get("/api/reload");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->get_header_value("Content-Type"), kText);
    // The body must begin with the error line and hold no line feed, and the same text must appear
    // on stderr as a full line. Client and log thus report the same error.
    EXPECT_EQ(r->body.rfind(c.error, 0), 0u) << r->body;
    EXPECT_EQ(r->body.find('\n'), std::string::npos) << r->body;
    EXPECT_NE(err.find(r->body + "\n"), std::string::npos) << err;
    EXPECT_EQ(config::Config(), before);
  }
  auto r = client.Get("/api");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// HEAD is GET without the body on the routes that only read; the routes that
// change the agent have no HEAD form, so a probe changes nothing.
TEST_F(ReloadTest, HeadChangesNothing) {
  const std::string path = dir_ / "cfg.json";
  std::string text = testsupport::ReadFile(std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json");
  // The file on disk differs from the running configuration, so a reload set off by one of the
  // HEAD requests would show in the comparison at the end.
  text = std::regex_replace(text, std::regex(R"("loglevel": "INFO")"), R"("loglevel": "ERROR")");
  testsupport::WriteFile(path, text);
  config::SetConfigFile(path);
  const auto before = config::Config();
  // /api/reload/ is answered with 404 and not with a redirect, because the shorter path has no
  // HEAD form either. /api/ does get its 301, since /api can be asked with HEAD.
  const std::vector<std::pair<std::string, int>> cases = {
      {"/api/reload", 404}, {"/api/reload/", 404}, {"/debug/test?type=/probe", 404}, {"/api/version", 200},
      {"/api/config", 200}, {"/api", 200},         {"/debug/pprof/cmdline", 200},    {"/api/", 301},
  };
  for (const char* addr : {"127.0.0.1", kHost}) {
    auto client = Client(addr);
    for (const auto& [target, status] : cases) {
      SCOPED_TRACE(std::string(addr) + " HEAD " + target);
      auto r = client.Head(target);
      ASSERT_TRUE(r) << httplib::to_string(r.error());
      EXPECT_EQ(r->status, status);
      EXPECT_EQ(r->body, "");
    }
  }
  EXPECT_EQ(config::Config(), before);
  // The probe of /debug/test would have left `/probe` here if its handler had run.
  EXPECT_EQ(config::Config()->transfer.ns, "/skywatch3/transfer");
}

}  // namespace
}  // namespace agent::http

namespace agent::http {
namespace {

TEST(StartHttpTest, DisabledOpensNothing) {
  // The port is free when it is picked, so a connection that succeeds on it below would point to a
  // listener opened by StartHttp.
  const int port = FreePort();
  config::GlobalConfig cfg;
  cfg.ip = "127.0.0.2";
  cfg.http.enabled = false;
  cfg.http.listen_port = port;
  config::SetConfig(cfg);
  StartHttp();  // returns at once
  for (const char* addr : {"127.0.0.1", "127.0.0.2"}) {
    httplib::Client c(addr, port);
    auto r = c.Get("/api");
    EXPECT_FALSE(r) << addr;
  }
  config::SetConfig(config::GlobalConfig{});
}

}  // namespace
}  // namespace agent::http

namespace agent::http {
namespace {

// A client that keeps its connection is served on it for many requests, not
// reconnected every few.
TEST_F(HttpTest, KeepAliveConnectionServesManyRequests) {
  auto client = Client();
  client.set_keep_alive(true);
  int connections = 0;
  // The client calls this for each socket it opens, which makes the counter the number of
  // connections and not of requests.
  client.set_socket_options([&](int) { ++connections; });
  for (int i = 0; i < 50; ++i) {
    auto r = client.Get("/api/version");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    ASSERT_EQ(r->status, 200);
    // A server about to hang up says so with `Connection: close`. An empty value on all 50 answers
    // shows that it never announced an end.
    ASSERT_EQ(r->get_header_value("Connection"), "") << "request " << i;
  }
  EXPECT_EQ(connections, 1);
}

TEST_F(HttpTest, IdleConnectionsDoNotStarveANewRequest) {
  // More idle clients than a small worker pool would have.
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    // These connections send nothing at all. A server that ties a worker to each connection while
    // waiting for a request would have 20 of them taken.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    idle.push_back(fd);
  }
  auto client = Client();
  // Turns starvation into a failure after three seconds instead of a long wait.
  client.set_read_timeout(3, 0);
  auto r = client.Get("/api/version");
  // The idle connections must stay open until the answer is in, or they would no longer be
  // competing. They are closed before the checks, so a failing check does not leave them behind.
  for (int fd : idle) close(fd);
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace agent::http
