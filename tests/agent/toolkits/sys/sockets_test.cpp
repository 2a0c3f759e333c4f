// Socket-table readings against the socket-statistics tool on the same host
// state: listeners and connections made here on loopback.
#include "agent/toolkits/sys/sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "agent/toolkits/sys/sock_diag.h"
#include "common/file/file.h"
#include "tests/support/free_port.h"
#include "tests/support/idle_child.h"
#include "tests/support/temp_dir.h"

namespace agent::toolkits::sys {
namespace {

using testsupport::Shell;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void Close() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

int Bound(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  auto a = testsupport::LoopbackAddress(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  auto a = testsupport::LoopbackAddress(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

int64_t SsPortCount(uint32_t port) {
  return std::stoll(Shell("ss -tlnua 2>/dev/null|awk '$(NF-1)~/:" + std::to_string(port) + "$/'|wc -l"));
}

// State counts of the TCP sockets with `port` at either end.
std::map<std::string, double> SsStates(uint32_t port) {
  std::map<std::string, double> out;
  const std::string p = std::to_string(port);
  std::istringstream in(Shell("ss -tan '( sport = :" + p + " or dport = :" + p +
                              " )'|awk 'NR>1{++S[$1]}END{for (a in S) print a,S[a]}'"));
  std::string state;
  double n;
  while (in >> state >> n) out[state] = n;
  return out;
}

TEST(Sockets, PortCountsMatchSs) {
  Fd tcp_listener(Bound(SOCK_STREAM));
  ASSERT_EQ(::listen(tcp_listener.get(), 8), 0);
  Fd udp(Bound(SOCK_DGRAM));
  Fd idle(Bound(SOCK_STREAM));  // bound, not listening: a TCP socket in state CLOSE, not in any table
  const uint16_t listen_port = PortOf(tcp_listener.get());
  const uint16_t udp_port = PortOf(udp.get());
  const uint16_t idle_port = PortOf(idle.get());
  // An established pair on the listener's port adds a socket with that local port.
  Fd client(Connect(listen_port));
  Fd server(::accept(tcp_listener.get(), nullptr, nullptr));

  struct Case {
    uint32_t port;
    int64_t at_least;
  };
  for (const Case& c : {Case{listen_port, 2}, Case{udp_port, 1}, Case{idle_port, 0}, Case{PortOf(client.get()), 1}}) {
    auto socks = ReadSockets(true, true);
    ASSERT_TRUE(socks.ok()) << socks.error();
    const int64_t ours = CountLocalPort(*socks, c.port);
    EXPECT_EQ(ours, SsPortCount(c.port)) << "port " << c.port;
    EXPECT_GE(ours, c.at_least) << "port " << c.port;
    if (c.at_least == 0) {
      EXPECT_EQ(ours, 0);
    }
  }
}

TEST(Sockets, TcpStateCountsMatchSs) {
  // Five pairs on one listener.
  Fd listener(Bound(SOCK_STREAM));
  ASSERT_EQ(::listen(listener.get(), 16), 0);
  const uint16_t port = PortOf(listener.get());
  std::vector<std::unique_ptr<Fd>> keep;
  for (int i = 0; i < 5; ++i) {
    keep.push_back(std::make_unique<Fd>(Connect(port)));
    keep.push_back(std::make_unique<Fd>(::accept(listener.get(), nullptr, nullptr)));
  }
  // Two clients close first and then their servers: both clients wait in TIME-WAIT.
  for (int i = 0; i < 2; ++i) keep[2 * i]->Close();
  for (int i = 0; i < 2; ++i) keep[2 * i + 1]->Close();
  // One more client closes and its server keeps the socket open: CLOSE-WAIT on the server side.
  keep[4]->Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let loopback deliver the FINs
  // The host's other connections come and go by the hundred: compare the sockets of this test's port.
  auto socks = ReadSockets(true, false);
  ASSERT_TRUE(socks.ok()) << socks.error();
  std::vector<SockEntry> mine;
  for (const SockEntry& e : *socks) {
    if (e.local_port == port || e.remote_port == port) mine.push_back(e);
  }
  auto ss = SsStates(port);
  const auto c = CountTcpStates(mine);
  EXPECT_EQ(c.Established, 4);
  EXPECT_EQ(c.TimeWait, 2);
  EXPECT_EQ(c.CloseWait, 1);
  EXPECT_EQ(c.Established, ss["ESTAB"]);
  EXPECT_EQ(c.TimeWait, ss["TIME-WAIT"]);
  EXPECT_EQ(c.CloseWait, ss["CLOSE-WAIT"]);
}

TEST(Sockets, FixtureTablesAndBadLines) {
  testsupport::TempDir dir;
  const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue\n";
  testsupport::WriteFile(dir / "proc/net/tcp", header +
                                                   "   0: 0100007F:1F90 00000000:0000 0A 0\n"
                                                   "   1: 0100007F:1F90 0100007F:D431 01 0\n"
                                                   "   2: 0100007F:D431 0100007F:1F90 06 0\n"
                                                   "   3: garbage\n"
                                                   "   4: 0100007F:ZZZZ 0100007F:1F90 01 0\n");
  testsupport::WriteFile(dir / "proc/net/udp", header + "   0: 00000000:1F90 00000000:0000 07 0\n");
  // No tcp6 or udp6: a kernel without IPv6.
  common::file::SetHostRoot(dir.path());
  auto socks = ReadSockets(true, true);
  auto tcp_only = ReadSockets(true, false);
  common::file::SetHostRoot("");
  ASSERT_TRUE(socks.ok()) << socks.error();
  EXPECT_EQ(CountLocalPort(*socks, 8080), 3);
  EXPECT_EQ(CountLocalPort(*tcp_only, 8080), 2);
  EXPECT_EQ(CountLocalPort(*socks, 54321), 1);
  const auto c = CountTcpStates(*socks);
  EXPECT_EQ(c.Established, 1);
  EXPECT_EQ(c.TimeWait, 1);
  EXPECT_EQ(c.CloseWait, 0);
}

// The netlink dump answers for both families in one walk; it must list what the
// /proc tables list: listeners, connections, time-wait and close-wait sockets
// of IPv4 and IPv6, and not a socket that is only bound.
TEST(Sockets, DiagnosticsDumpAgreesWithTheProcTables) {
  Fd listener(Bound(SOCK_STREAM));
  ASSERT_EQ(::listen(listener.get(), 16), 0);
  Fd idle(Bound(SOCK_STREAM));
  const uint16_t port = PortOf(listener.get());
  std::vector<std::unique_ptr<Fd>> keep;
  for (int i = 0; i < 3; ++i) {
    keep.push_back(std::make_unique<Fd>(Connect(port)));
    keep.push_back(std::make_unique<Fd>(::accept(listener.get(), nullptr, nullptr)));
  }
  keep[0]->Close();  // time-wait after its server closes too
  keep[1]->Close();
  keep[2]->Close();  // close-wait on the server side
  std::vector<uint32_t> ports = {port, PortOf(idle.get())};

  Fd v6(::socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  if (::bind(v6.get(), reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0 && ::listen(v6.get(), 4) == 0) {
    socklen_t n = sizeof a6;
    ::getsockname(v6.get(), reinterpret_cast<sockaddr*>(&a6), &n);
    ports.push_back(ntohs(a6.sin6_port));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let loopback deliver the FINs

  using Row = std::tuple<uint32_t, uint32_t, int>;
  auto mine = [&](const std::vector<SockEntry>& socks) {
    std::vector<Row> rows;
    for (const SockEntry& e : socks) {
      if (std::find(ports.begin(), ports.end(), e.local_port) != ports.end() ||
          std::find(ports.begin(), ports.end(), e.remote_port) != ports.end())
        rows.emplace_back(e.local_port, e.remote_port, e.state);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  auto dumped = DumpTcpSockets();
  ASSERT_TRUE(dumped.ok()) << dumped.error();
  auto files = ReadTcpTableFiles();
  ASSERT_TRUE(files.ok()) << files.error();
  const auto rows = mine(*dumped);
  EXPECT_EQ(rows, mine(*files));
  // listener, time-wait, close-wait and its fin-wait peer, one established pair, the IPv6 listener
  EXPECT_EQ(rows.size(), 6u + (ports.size() > 2 ? 1 : 0));
  EXPECT_EQ(CountLocalPort(*dumped, PortOf(idle.get())), 0);
}

// With sharing on, the port and TCP-state rows of one tick read the TCP table
// once; a reading never crosses to another host root, and sharing off reads
// every time.
TEST(Sockets, SharedTcpReadingWithinATick) {
  testsupport::TempDir a, b;
  const std::string header = "  sl  local_address rem_address   st\n";
  const std::string one = header + "   0: 0100007F:1F90 00000000:0000 0A\n";
  const std::string two = one + "   1: 0100007F:1F90 0100007F:D431 01\n";
  testsupport::WriteFile(a / "proc/net/tcp", one);
  testsupport::WriteFile(b / "proc/net/tcp", two);
  auto count = [] {
    auto socks = ReadSockets(true, false);
    EXPECT_TRUE(socks.ok()) << socks.error();
    return socks.ok() ? CountLocalPort(*socks, 8080) : -1;
  };
  ShareSocketTables(true);
  common::file::SetHostRoot(a.path());
  EXPECT_EQ(count(), 1);
  testsupport::WriteFile(a / "proc/net/tcp", two);
  EXPECT_EQ(count(), 1) << "the same tick shares the first reading";
  common::file::SetHostRoot(b.path());
  EXPECT_EQ(count(), 2) << "another host root reads anew";
  ShareSocketTables(false);
  testsupport::WriteFile(b / "proc/net/tcp", one);
  EXPECT_EQ(count(), 1) << "unshared readings are always fresh";
  common::file::SetHostRoot("");
}

}  // namespace
}  // namespace agent::toolkits::sys
