/*
 * Checks how the agent finds its own address. A private ListenAddress in sshd_config wins;
 * otherwise it connects to the ZooKeeper entries in turn and takes the local end of the first
 * connection that succeeds, and the process ends when all entries fail. The sockets are real but
 * stay on the loopback interface, while file paths and the clock are redirected, so a minute of
 * retries takes no real time. Those redirections and the configuration are shared by the whole
 * process, so the fixture sets them up and puts them back around each test.
 */
#include "agent/config/local_ip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/config/config.h"
#include "common/base/clock.h"
#include "common/file/file.h"
#include "corvane/log/log.h"
#include "tests/support/count_of.h"
#include "tests/support/temp_dir.h"

namespace agent::config {
namespace {

// Sends the lines these tests log into a directory of their own.
class LogEnv : public ::testing::Environment {
 public:
  void SetUp() override { corvane::log::InitLogger(dir_.path(), "cfgtest_", ".log", 1, "DEBUG"); }

 private:
  testsupport::TempDir dir_;
};
// Registration has to happen before the tests start, so it is done while this constant is
// initialised. GoogleTest takes ownership of the object and deletes it.
const auto* const kLogEnv = ::testing::AddGlobalTestEnvironment(new LogEnv);

// A TCP socket on 127.0.0.1 with a kernel-chosen port.
struct LoopbackSocket {
  explicit LoopbackSocket(bool listening, int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0, which asks the kernel to choose a free one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Reads back the port that bind chose; it arrives in network byte order.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    if (listening) {
      ::listen(fd, backlog);
    } else {
      ::close(fd);  // the port is now closed: connections are refused
      // Keeps the destructor from closing the descriptor a second time, when its number may belong
      // to another file.
      fd = -1;
    }
  }
  ~LoopbackSocket() {
    if (fd >= 0) ::close(fd);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port); }
  int fd = -1;
  int port = 0;
};

// As an int, for the comparisons with plain numbers below.
int CountOf(const std::string& text, const std::string& needle) {
  return static_cast<int>(testsupport::CountOf(text, needle));
}

class LocalIpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Makes the lookup of /etc/ssh/sshd_config end up below root_, so the machine's own file has
    // no influence.
    common::file::SetHostRoot(root_.path());
    common::SetClock(&clock_);
  }
  void TearDown() override {
    // The clock is a member of this fixture and is destroyed after TearDown, so the global pointer
    // must be cleared first.
    common::SetClock(nullptr);
    common::file::SetHostRoot("");
    SetConfig(GlobalConfig{});
  }
  void WriteSshdConfig(const std::string& text) { testsupport::WriteFile(root_ / "etc/ssh/sshd_config", text); }
  void SetZk(const std::string& zk) {
    // Changes zk alone and leaves the rest of the published configuration as it is.
    UpdateConfig([&](GlobalConfig& c) { c.zk = zk; });
  }

  testsupport::TempDir root_;
  // With auto_advance a sleep moves this clock forward instead of waiting, and the clock records
  // the number and total length of the sleeps.
  common::ManualClock clock_{common::SysTime(std::chrono::seconds(1'800'000'000)), /*auto_advance=*/true};
};

TEST(IsPriviteIP, OnlyPrivateIPv4Ranges) {
  struct Case {
    const char* addr;
    bool want;
  };
  const Case cases[] = {
      {"10.0.0.1", true},
      {"10.255.255.255", true},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"192.168.0.1", true},
      {"::ffff:10.1.2.3", true},
      {"::ffff:192.168.9.9", true},
      {"172.15.255.255", false},
      {"172.32.0.0", false},
      {"192.169.0.1", false},
      {"11.0.0.1", false},
      {"8.8.8.8", false},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"224.0.0.1", false},
      {"::ffff:8.8.8.8", false},
      {"::ffff:127.0.0.1", false},
      {"fd00::1", false},
      {"::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"::a00:1", false},
  };
  for (const Case& c : cases) {
    auto ip = parseIP(c.addr);
    ASSERT_TRUE(ip.has_value()) << c.addr;
    EXPECT_EQ(isPriviteIP(*ip), c.want) << c.addr;
    EXPECT_EQ(checkAddr(c.addr), c.want) << c.addr;
  }
  // Apart from the two unspecified addresses, these are not plain addresses: too few parts, a
  // leading zero, a trailing space, a port, a name or a zone. Hence only the function that takes
  // text is called.
  for (const char* text :
       {"", "0.0.0.0", "::", "10.0.0", "010.0.0.1", "10.0.0.1 ", "10.0.0.1:22", "host", "fe80::1%eth0"}) {
    EXPECT_FALSE(checkAddr(text)) << text;
  }
}

TEST_F(LocalIpTest, ListenAddressLines) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: not found
  };
  const Case cases[] = {
      {"ListenAddress 192.168.1.7\n", "192.168.1.7"},
      {"Port 22\n  ListenAddress 10.0.0.5  \r\nPermitRootLogin no\n", "10.0.0.5"},
      {"ListenAddress 172.31.255.1", "172.31.255.1"},
      {"ListenAddress 8.8.8.8\nListenAddress 10.1.2.3\n", "10.1.2.3"},
      {"ListenAddress\t192.168.1.7\n", nullptr},
      {"ListenAddress  192.168.1.7\n", nullptr},
      {"ListenAddress 192.168.1.7:22\n", nullptr},
      {"#ListenAddress 192.168.1.7\n", nullptr},
      {"ListenAddress 192.168.1.7 extra\n", nullptr},
      {"listenaddress 192.168.1.7\n", nullptr},
      {"ListenAddress 0.0.0.0\n", nullptr},
      {"ListenAddress 127.0.0.1\n", nullptr},
      {"ListenAddress 8.8.8.8\n", nullptr},
      {"ListenAddress 172.32.0.1\n", nullptr},
      {"ListenAddress ::\n", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    WriteSshdConfig(c.text);
    auto got = getSSHAddr();
    if (c.want) {
      // The substitute text makes a missing result show up as a failed comparison instead of a
      // read from an empty optional.
      EXPECT_EQ(got.value_or("<none>"), c.want) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
  ::unlink((root_ / "etc/ssh/sshd_config").c_str());
  // A missing file counts as no address found, the same as an empty one.
  EXPECT_FALSE(getSSHAddr().has_value());
}

TEST_F(LocalIpTest, SshAddressWinsWithoutDialling) {
  WriteSshdConfig("ListenAddress 192.168.1.7\n");
  SetZk("");  // dialling would fail and end the process
  InitLocalIp(true);
  EXPECT_EQ(Config()->ip, "192.168.1.7");
  // No sleep means that the retry loop was not entered.
  EXPECT_EQ(clock_.Sleeps(), 0);
}

TEST_F(LocalIpTest, DialReportsTheLocalAddress) {
  LoopbackSocket listener(true);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto local = dialLocalAddr(host + ":" + std::to_string(listener.port), std::chrono::seconds(10));
    ASSERT_TRUE(local.ok()) << host << ": " << local.error();
    // The kernel picks the local port, so only the part before it can be compared.
    EXPECT_EQ(local->rfind("127.0.0.1:", 0), 0u) << *local;
    EXPECT_EQ(hostOfLocalAddr(*local), "127.0.0.1");
  }
  EXPECT_EQ(hostOfLocalAddr("[fd00::5]:4000"), "fd00::5");

  LoopbackSocket closed(false);
  auto refused = dialLocalAddr(closed.addr(), std::chrono::seconds(10));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "dial tcp " + closed.addr() + ": connect: Connection refused");
  // No text at all, no port, too many colons and an unclosed bracket: each has to come back as an
  // error.
  for (const char* bad : {"", "127.0.0.1", "a:b:c", "[::1"}) {
    EXPECT_FALSE(dialLocalAddr(bad, std::chrono::seconds(1)).ok()) << bad;
  }
}

TEST_F(LocalIpTest, DialGivesUpAtItsTimeLimit) {
  // A listener that never accepts and whose queue is full drops new
  // handshakes, so a connect hangs until the dialler's own limit.
  LoopbackSocket listener(true, /*backlog=*/0);
  std::string last_error;
  // Even with a backlog of 0 the first connects can succeed, as the kernel completes them without
  // an accept. The loop goes on until one fails, at most 8 times.
  for (int i = 0; i < 8 && last_error.empty(); ++i) {
    auto r = dialLocalAddr(listener.addr(), std::chrono::milliseconds(300));
    if (!r.ok()) last_error = r.error();
  }
  EXPECT_EQ(last_error, "dial tcp " + listener.addr() + ": i/o timeout");
}

TEST_F(LocalIpTest, FallsBackToTheNextZooKeeperEntry) {
  LoopbackSocket closed(false);
  LoopbackSocket listener(true);
  // No sshd_config is written in this test, so the address has to come from dialling, with the
  // refusing entry first.
  SetZk(closed.addr() + "," + listener.addr());

  ::testing::internal::CaptureStderr();
  InitLocalIp(true);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(Config()->ip, "127.0.0.1");
  EXPECT_EQ(CountOf(err, "[ERROR][config][InitLocalIp] get local addr failed dial tcp " + closed.addr() +
                             ": connect: Connection refused dial count: "),
            10)
      << err;
  // Ten lines with 9 as a count fits numbering from 0.
  EXPECT_NE(err.find("dial count: 9\n"), std::string::npos);
  // The line names the single entry that was given up, not the whole zk list.
  EXPECT_EQ(CountOf(err, "[ERROR][config][InitLocalIp] get local addr failed after 60s,zk= " + closed.addr() + "\n"),
            1);
  const auto after = err.find("failed after 60s");
  const auto success = err.find("[INFO][config][InitLocalIp] get local ip success: 127.0.0.1\n");
  ASSERT_NE(success, std::string::npos) << err;
  // The second entry is tried only after the first has used up its minute.
  EXPECT_LT(after, success);
  // Ten failed dials and ten sleeps: a pause follows the last failure too, and they average 6
  // seconds.
  EXPECT_EQ(clock_.Sleeps(), 10);
  EXPECT_EQ(clock_.Slept(), std::chrono::seconds(60));

  // Without the announce flag the success line goes to the logger, not to standard error.
  SetZk(listener.addr());
  ::testing::internal::CaptureStderr();
  InitLocalIp(false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("get local ip success"), std::string::npos);
}

TEST_F(LocalIpTest, AllEntriesFailingEndsTheProcess) {
  LoopbackSocket closed(false);
  // The trailing comma adds an empty second entry. It is not skipped but retried like the first,
  // which is why the pattern expects ten lines before its own "zk= " line. The port is left open
  // in the pattern because the child process creates its own socket.
  SetZk(closed.addr() + ",");
  EXPECT_EXIT(InitLocalIp(true), ::testing::ExitedWithCode(1),
              "failed after 60s,zk= 127\\.0\\.0\\.1:[0-9]+\n(.*\n){10}.*failed after 60s,zk= \n.*"
              "\\[ERROR\\]\\[config\\]\\[InitLocalIp\\] get local addr failed from all zk in ZkList\n$");
}

TEST_F(LocalIpTest, ReloadForgetsTheDetectedAddress) {
  const std::string file = root_ / "cfg.json";
  std::string text = testsupport::ReadFile(std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json");
  // The 11 characters are the address with its quotes; replacing them leaves ip empty in the file.
  text.replace(text.find("\"127.0.0.2\""), 11, "\"\"");
  testsupport::WriteFile(file, text);
  WriteSshdConfig("ListenAddress 10.9.8.7\n");

  LoadConfig(file, false);
  InitLocalIp(false);
  EXPECT_EQ(Config()->ip, "10.9.8.7");
  // A detected address lives in the published configuration and is not written to the file, so
  // loading again replaces it with the empty ip. InitLocalIp has to run after a load for the
  // address to be there.
  LoadConfig(file, false);
  EXPECT_EQ(Config()->ip, "");
}

}  // namespace
}  // namespace agent::config
