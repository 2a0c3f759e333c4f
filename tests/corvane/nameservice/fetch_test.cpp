/*
 * Tests how service addresses get from ZooKeeper into the process-wide name container. A child
 * node's data is parsed as a protobuf record, checked for a usable address and port, and stored
 * under a short name that lookups then use. The parser, the check and the container are tried
 * without a server first; the FetchServerTest cases use a real one. Those cover both fetch paths,
 * FetchZkName and FetchZkListName, and the watch that repeats the fetch when children change, even
 * after a lost session.
 */
#include "corvane/nameservice/fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "corvane/nameservice/name_container.h"
#include "corvane/nameservice/name_service.h"
#include "corvane/nameservice/record_check.h"
#include "corvane/zookeeper/zk_conn.h"
#include "name_node.pb.h"
#include "tests/corvane/zookeeper/loopback_peers.h"
#include "tests/corvane/zookeeper/zk_test_server.h"
#include "tests/support/count_of.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"

namespace corvane::nameservice {
namespace {

using namespace std::chrono_literals;

// Partial serialization does not insist on required fields, so a record without a port can be
// built to test its rejection.
std::string Record(const std::string& ip, int port, bool with_port = true) {
  skywatch3::NameNodeContent rec;
  rec.set_ip(ip);
  if (with_port) rec.set_port(static_cast<uint32_t>(port));
  return rec.SerializePartialAsString();
}

// A failed lookup gives an empty set, so callers cannot tell an unknown name from an empty list
// here. The set also makes the order of the children irrelevant.
std::set<std::string> Addresses(const std::string& short_name) {
  std::set<std::string> out;
  auto all = GetAllInstance(short_name);
  if (!all) return out;
  for (const auto& rec : *all) out.insert(rec.ip + ":" + std::to_string(rec.port));
  return out;
}

TEST(ParseNameNodeTest, AcceptsOnlyCompleteRecords) {
  skywatch3::NameNodeContent full;
  full.set_ip("10.0.0.5");
  full.set_port(9100);
  // The length is given because the value starts with a zero byte; built from the pointer alone it
  // would be empty.
  full.set_reserved(std::string("\x00\x01", 2));
  auto parsed = ParseNameNode(full.SerializeAsString());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->ip, "10.0.0.5");
  EXPECT_EQ(parsed->port, 9100u);
  EXPECT_EQ(parsed->reserved, std::string("\x00\x01", 2));

  skywatch3::NameNodeContent no_ip;
  no_ip.set_port(1);
  struct Case {
    const char* name;
    std::string data;
    const char* error_part;
  };
  // Empty data is a valid encoding of a message with no fields, so it decodes and is refused only
  // for its missing ip, not with a decode error.
  const Case bad[] = {{"no port", Record("10.0.0.5", 0, false), "port"},
                      {"no ip", no_ip.SerializePartialAsString(), "ip"},
                      {"empty", "", "ip"},
                      {"not protobuf", "\xff\xff\xff", "decode"}};
  for (const auto& c : bad) {
    auto got = ParseNameNode(c.data);
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.name << ": " << got.error();
  }
}

using testsupport::CountOf;

TEST(CheckNameNodeTest, OnlyPlainAddressesAndPortsInRange) {
  struct Case {
    std::string ip;
    // The port keeps its full 32 bits up to the check. Cut to 16 bits first, 70000 would become
    // 4464 and pass as a valid port.
    uint32_t port;
    const char* error_part;  // nullptr: usable
  };
  const Case cases[] = {
      {"10.0.0.1", 1, nullptr},
      {"10.0.0.1", 65535, nullptr},
      {"::1", 8433, nullptr},
      {"2001:db8::7", 8433, nullptr},
      {"transfer-1.example.com", 8433, nullptr},
      {"localhost", 8433, nullptr},
      {"10.0.0.1", 0, "port 0 is outside 1-65535"},
      {"10.0.0.1", 65536, "port 65536 is outside"},
      {"10.0.0.1", 70000, "port 70000 is outside"},
      {"10.0.0.1", 4294967295u, "port 4294967295 is outside"},
      {"ipv4:10.0.0.1", 8433, "address \"ipv4:10.0.0.1\" is not an IP address or a host name"},
      {"dns:///transfer", 8433, "is not an IP address"},
      {"10.0.0.1:8433", 8433, "is not an IP address"},
      {"[::1]", 8433, "is not an IP address"},
      {"fe80::1%eth0", 8433, "is not an IP address"},
      {"", 8433, "address \"\" is not"},
      {"10.0.0.256", 8433, "is not an IP address"},
      {"1.2.3", 8433, "is not an IP address"},
      {"a b", 8433, "is not an IP address"},
      {"-a.example.com", 8433, "is not an IP address"},
      {"a..example.com", 8433, "is not an IP address"},
      {"under_score.example.com", 8433, "is not an IP address"},
      {std::string(64, 'a') + ".com", 8433, "is not an IP address"},
      {"h\n[ERROR] forged", 8433, "address \"h\\x0a[ERROR] forged\""},
  };
  for (const auto& c : cases) {
    const auto got = CheckNameNode(NameNodeContent{c.ip, c.port, ""});
    if (c.error_part == nullptr) {
      EXPECT_TRUE(got) << c.ip << ":" << c.port << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.ip << ":" << c.port;
      EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.ip << ": " << got.error();
    }
  }
}

TEST(CheckNameNodeTest, EachBadRecordIsReportedOnce) {
  testsupport::LogCapture logs;
  const NameNodeContent wrapped{"10.0.0.1", 70000, ""};
  const NameNodeContent scheme{"ipv4:10.0.0.1", 8433, ""};
  // Each pass stands for one refresh of the same children: the records are refused three times but
  // logged only on the first.
  for (int i = 0; i < 3; ++i) {  // three refreshes
    EXPECT_FALSE(UsableNameNode("/once/a", wrapped));
    EXPECT_FALSE(UsableNameNode("/once/b", scheme));
    EXPECT_TRUE(UsableNameNode("/once/c", NameNodeContent{"10.0.0.1", 8433, ""}));
  }
  // The path is the same but the port is new, so being reported once does not silence a path for
  // good.
  EXPECT_FALSE(UsableNameNode("/once/a", NameNodeContent{"10.0.0.1", 70001, ""}));  // changed: told again
  // The newest expected message is looked for before the text is taken, so that the counts below
  // cover the earlier ones too.
  ASSERT_TRUE(logs.Contains("record of /once/a left out: port 70001"));
  const std::string text = logs.Text();
  EXPECT_EQ(CountOf(text, "[WARN][name_container] record of /once/a left out: port 70000 is outside 1-65535"), 1u);
  EXPECT_EQ(CountOf(text, "[WARN][name_container] record of /once/b left out: address \"ipv4:10.0.0.1\""), 1u);
  EXPECT_EQ(CountOf(text, "/once/c"), 0u);
}

TEST(NameContainerTest, LookupErrorsForUnknownAndEmptyShortNames) {
  NameContainer names;
  // "empty" is a known name with no nodes while "unknown" was never set, and the two must give
  // different errors.
  names.SetNameBatch("empty", {}, {});
  // Taking each element as std::string makes the comparison below one of contents and not of
  // pointers.
  for (const std::string name : {"unknown", "empty"}) {
    const char* want = name == "unknown" ? "shortname to zk node empty" : "shortname length to zk node empty";
    EXPECT_EQ(names.GetName(name).error(), want);
    EXPECT_EQ(names.GetNameBatch(name).error(), want);
  }
  names.SetNameBatch("one", {"/s/a"}, {NameNodeContent{"10.0.0.1", 80, ""}});
  EXPECT_EQ(names.GetName("one")->port, 80u);
  names.SetNameBatch("one", {}, {});  // a fetch that kept nothing empties the list
  EXPECT_EQ(names.GetName("one").error(), "shortname length to zk node empty");
}

TEST(FetchTest, EmptyConnectStringFailsAtOnce) {
  testsupport::LogCapture logs;
  const auto start = std::chrono::steady_clock::now();
  auto st = FetchZkName("", "fetch-empty-zk", "/svc");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "invalid connect string");
  EXPECT_FALSE(FetchZkListName("", "fetch-empty-zk", "/svc"));
  // The Init functions report a failed fetch only through the log, so the messages are what can be
  // checked here.
  InitNameService("", {{"fetch-empty-zk", "/svc"}});
  InitListNameService("", {{"fetch-empty-zk", "/svc"}});
  // The bound shows that an empty connect string is refused outright and not after waiting for a
  // connection.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(logs.Contains("get zk instance fail:invalid connect string"));
  EXPECT_TRUE(logs.Contains("[name_container][FetchZkName] get zk instance error, connStr="));
  EXPECT_TRUE(logs.Contains("[update_names]fetch node name error: invalid connect string"));
  EXPECT_TRUE(
      logs.Contains("[nameservice][updateNames]fetch node name error: invalid connect string, zk server: , short name: "
                    "fetch-empty-zk"));
  // This is the error of a name never set, so the failed fetches have not even left an empty entry
  // behind.
  EXPECT_EQ(GetAllInstance("fetch-empty-zk").error(), "shortname to zk node empty");
}

class FetchServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SW_REQUIRE_ZK();
    auto zk = zookeeper::GetZkInstance(testsupport::ZkAddr());
    ASSERT_TRUE(zk) << zk.error();
    zk_ = *zk;
    svc_ = testsupport::TestPath("svc");
    short_ = testsupport::TestPath();  // short names are per test too: the container is process-wide
  }
  void AddChild(const std::string& name, const std::string& data) {
    // A failed ASSERT leaves only this helper; the test that called it is marked as failed but
    // runs on.
    ASSERT_TRUE(zk_.CreateNode(svc_ + "/" + name, data, false));
  }
  zookeeper::ZkConn zk_;
  std::string svc_;
  std::string short_;
};

TEST_F(FetchServerTest, ThreeChildrenAreAllFoundAndAllChosen) {
  AddChild("a", Record("127.0.0.11", 7001));
  AddChild("b", Record("127.0.0.12", 7002));
  AddChild("c", Record("127.0.0.13", 7003));
  ASSERT_TRUE(FetchZkName(testsupport::ZkAddr(), short_, svc_));

  const std::set<std::string> want = {"127.0.0.11:7001", "127.0.0.12:7002", "127.0.0.13:7003"};
  EXPECT_EQ(Addresses(short_), want);
  std::set<std::string> chosen;
  // Lookups are repeated until all three addresses have turned up, 300 times at most. An address
  // that is never handed out leaves `chosen` short, and the comparison below fails.
  for (int i = 0; i < 300 && chosen.size() < 3; ++i) {
    auto got = GetInstance(short_);
    ASSERT_TRUE(got);
    chosen.insert(got->ip + ":" + std::to_string(got->port));
  }
  EXPECT_EQ(chosen, want);
}

TEST_F(FetchServerTest, BadChildrenAreSkippedWithTheirLogLines) {
  AddChild("good", Record("127.0.0.21", 7021));
  AddChild("noport", Record("127.0.0.22", 0, false));
  // Empty data means a record without an ip, so this child fails in the parser just as the one
  // without a port does.
  AddChild("nodata", "");
  {
    testsupport::LogCapture logs;
    ASSERT_TRUE(FetchZkName(testsupport::ZkAddr(), short_, svc_));
    EXPECT_EQ(Addresses(short_), std::set<std::string>{"127.0.0.21:7021"});
    EXPECT_TRUE(logs.Contains("parse name node[" + svc_ + "/noport]'s content fail:"));
    EXPECT_TRUE(logs.Contains("parse name node[" + svc_ + "/nodata]'s content fail:"));
  }
  {
    testsupport::LogCapture logs;
    // A name of its own shows that the list fetch itself filled the container, and not the fetch
    // in the block above.
    const std::string list_name = short_ + "-list";
    ASSERT_TRUE(FetchZkListName(testsupport::ZkAddr(), list_name, svc_));
    EXPECT_EQ(Addresses(list_name), std::set<std::string>{"127.0.0.21:7021"});
    EXPECT_TRUE(logs.Contains("[name_container][FetchZkName] parse name node content error, fullNode=" + svc_ +
                              "/noport, err="));
  }
}

TEST_F(FetchServerTest, RecordsThatCannotBeDialledAreLeftOutWithOneLineEach) {
  AddChild("good", Record("127.0.0.25", 7025));
  AddChild("wrapped", Record("127.0.0.26", 70000));
  AddChild("scheme", Record("ipv4:127.0.0.27", 7027));
  testsupport::LogCapture logs;
  ASSERT_TRUE(FetchZkName(testsupport::ZkAddr(), short_, svc_));
  // With the call above, the same children are fetched three times. One warning per record shows
  // that both fetch paths share the memory of what was already reported.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(FetchZkListName(testsupport::ZkAddr(), short_, svc_));
  EXPECT_EQ(Addresses(short_), std::set<std::string>{"127.0.0.25:7025"});
  ASSERT_TRUE(logs.Contains("record of " + svc_ + "/scheme left out"));
  const std::string text = logs.Text();
  EXPECT_EQ(CountOf(text, "[WARN][name_container] record of " + svc_ + "/wrapped left out: port 70000"), 1u);
  EXPECT_EQ(CountOf(text, "[WARN][name_container] record of " + svc_ + "/scheme left out: address"), 1u);
}

TEST_F(FetchServerTest, NoUsableChildLeavesAnEmptyListAndMissingNodeKeepsTheOldOne) {
  AddChild("noport", Record("127.0.0.31", 0, false));
  // The fetch succeeds although it kept nothing, so the name is known but its list is empty, and
  // GetInstance logs the "length" error.
  ASSERT_TRUE(FetchZkName(testsupport::ZkAddr(), short_, svc_));
  {
    testsupport::LogCapture logs;
    EXPECT_FALSE(GetInstance(short_));
    EXPECT_TRUE(logs.Contains("shortname length to zk node empty"));
  }

  const std::string other = short_ + "-kept";
  // An old address is put in directly, to see whether a failed fetch leaves it alone.
  SetNameBatch(other, {"/old"}, {NameNodeContent{"127.0.0.32", 7032, ""}});
  testsupport::LogCapture logs;
  const std::string missing = svc_ + "-missing";
  // When the children cannot be listed the fetch fails before it replaces the batch. A passing
  // fault thus does not wipe out addresses that still work, unlike a successful fetch of a node
  // with no usable child.
  EXPECT_FALSE(FetchZkName(testsupport::ZkAddr(), other, missing));
  EXPECT_FALSE(FetchZkListName(testsupport::ZkAddr(), other, missing));
  EXPECT_TRUE(logs.Contains("get children " + missing + " instance fail:"));
  EXPECT_TRUE(logs.Contains("[name_container][FetchZkName] get children " + missing + " instance error="));
  EXPECT_EQ(Addresses(other), std::set<std::string>{"127.0.0.32:7032"});
}

TEST_F(FetchServerTest, WatchChainPicksUpEveryAddedChild) {
  testsupport::LogCapture logs;
  AddChild("a", Record("127.0.0.41", 7041));
  InitNameService(testsupport::ZkAddr(), {{short_, svc_}});
  // There is no waiting here: the first fetch is finished when InitNameService returns, and only
  // later changes arrive through the watch.
  EXPECT_EQ(Addresses(short_), std::set<std::string>{"127.0.0.41:7041"});

  AddChild("b", Record("127.0.0.42", 7042));
  // Waiting for "b" before adding "c" matters, because one fetch could otherwise pick up both
  // children and the second watch would go untested.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Addresses(short_).size() == 2; }, 5s));
  // The task that handled the first event armed the next watch.
  AddChild("c", Record("127.0.0.43", 7043));
  // A ZooKeeper child watch fires once, so the third address shows up only if the watch was set
  // again after the first event.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Addresses(short_).size() == 3; }, 5s));
  EXPECT_TRUE(logs.Contains("cat watcher {type:node-children-changed state:connected path:" + svc_ + "}"));
}

// The session's only server goes away: the session gives up, and its watch
// task gets a new session once the server is back, reads the children again
// and watches them again.
TEST_F(FetchServerTest, WatchChainGoesOnWithANewSessionAfterAnOutage) {
  const std::string zk = testsupport::ZkAddr();
  const int zk_port = std::stoi(zk.substr(zk.rfind(':') + 1));
  // The relay stands between the name service and the server, so that connection can be cut while
  // `zk_` still reaches the server directly.
  auto relay = std::make_unique<testsupport::Relay>(zk_port);
  const int port = relay->port();
  AddChild("a", Record("127.0.0.61", 7061));
  InitNameService(relay->addr(), {{short_, svc_}});
  EXPECT_EQ(Addresses(short_), std::set<std::string>{"127.0.0.61:7061"});

  // Removing the relay ends the connection, yet the next AddChild works because `zk_` does not
  // pass through it.
  relay.reset();
  AddChild("b", Record("127.0.0.62", 7062));  // while the agent's session is gone
  std::this_thread::sleep_for(300ms);
  // The new relay must listen on the old port, since the name service knows only the address it
  // was given at the start.
  relay = std::make_unique<testsupport::Relay>(zk_port, port);
  // The wait is longer than elsewhere because a new session has to be set up before the children
  // are read again.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Addresses(short_).size() == 2; }, 15s));
  // "b" could have been found just by reading the children again after the outage; "c" arrives
  // only if the new session also watches them.
  AddChild("c", Record("127.0.0.63", 7063));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Addresses(short_).size() == 3; }, 5s));
}

}  // namespace
}  // namespace corvane::nameservice
