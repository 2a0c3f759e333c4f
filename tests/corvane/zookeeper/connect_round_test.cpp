#include "corvane/zookeeper/connect_round.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::zookeeper {
namespace {

// Lines as the client writes them (prefix trimmed to what the tracker reads).
std::string Refused(const std::string& addr) {
  return "ZOO_ERROR@check_events@2985: Socket " + addr +
         " zk retcode=-4, errno=111(Connection refused): server refused to accept the client";
}
std::string Reset(const std::string& addr) {
  return "ZOO_ERROR@check_events@3011: Socket " + addr +
         " zk retcode=-4, errno=104(Connection reset by peer): failed while receiving a server response";
}
std::string TimedOut(const std::string& addr) {
  return "ZOO_ERROR@handle_socket_error_msg@2393: Socket " + addr +
         " zk retcode=-7, errno=110(Connection timed out): connection to " + addr + " timed out";
}
const std::string kEstablished =
    "2026-12-17 16:27:01,588:12905(0x7f0fba13d6c0):ZOO_INFO@check_events@3051: session establishment complete on "
    "server 127.0.0.1:2181, sessionId=0x100000821bd0000, negotiated timeout=4000";
const std::string kDelaying =
    "ZOO_WARN@zookeeper_interest@2561: Delaying connection after exhaustively trying all servers [127.0.0.1:1]";
const std::string kInitiated = "ZOO_INFO@check_events@2992: initiated connection to server 127.0.0.1:1";

// Index of each line that reported a failed round.
std::vector<int> Reports(ConnectRound& round, const std::vector<std::string>& lines) {
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (round.OnLine(lines[i])) out.push_back(i);
  }
  return out;
}

TEST(ConnectRoundTest, ARoundEndsWhenEveryAddressFailedOrTheClientKeepsToSome) {
  const std::string a = "127.0.0.1:1", b = "127.0.0.1:2", c = "[::1]:3";
  struct Case {
    const char* name;
    int addresses;
    std::vector<std::string> lines;
    std::vector<int> reports;
  };
  const Case cases[] = {
      {"one server, first refusal", 1, {Refused(a), Refused(a), kDelaying, Refused(a)}, {0}},
      {"duplicate line is one address", 3, {Refused(a), Refused(a), kDelaying, Refused(b), Refused(c)}, {4}},
      {"every kind of failure counts", 3, {kInitiated, Reset(a), TimedOut(b), Refused(c)}, {3}},
      // The client keeps to one dead server of a pair and never tries the other.
      {"stuck on one of two", 2, {Refused(b), Refused(b), Refused(b), Refused(b), Refused(b), Refused(b)}, {4}},
      {"unrelated lines only", 1, {kDelaying, kInitiated, "ZOO_ERROR@x@1: Socket without retcode"}, {}},
      // The loss of a working connection is not an attempt; the next failure is.
      {"loss after establishment", 1, {Refused(a), kEstablished, Reset(a), Refused(a), Refused(a)}, {0, 3}},
      {"loss, then another server accepts", 2, {kEstablished, Reset(a), kInitiated, kEstablished, Reset(b)}, {}},
  };
  for (const auto& c : cases) {
    ConnectRound round(c.addresses);
    EXPECT_EQ(Reports(round, c.lines), c.reports) << c.name;
  }
}

TEST(ConnectRoundTest, EstablishedFromTheSessionEventStartsANewRound) {
  ConnectRound round(2);
  EXPECT_FALSE(round.OnLine(Refused("127.0.0.1:1")));
  round.Established();
  EXPECT_FALSE(round.OnLine(Refused("127.0.0.1:2")));  // the loss
  EXPECT_FALSE(round.OnLine(Refused("127.0.0.1:1")));
  EXPECT_TRUE(round.OnLine(Refused("127.0.0.1:2")));
}

TEST(ConnectRoundTest, AddressCountResolvesHostNamesAndCountsLiteralsOnce) {
  EXPECT_EQ(AddressCount("127.0.0.1:1"), 1);
  EXPECT_EQ(AddressCount("127.0.0.1:1,127.0.0.2:1,[::1]:5"), 3);
  EXPECT_EQ(AddressCount("no-such-host.invalid:1"), 1);
  EXPECT_GE(AddressCount("localhost:1,127.0.0.1:2"), 2);
}

}  // namespace
}  // namespace corvane::zookeeper
