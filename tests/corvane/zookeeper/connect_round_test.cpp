/*
 * Feeds ConnectRound lines as the ZooKeeper client logs them and checks what it makes of each: a
 * failed attempt, the loss of a working connection, or nothing. Helpers build the failure lines
 * for a given address, and Events turns a run of lines into one letter per line to compare with a
 * table. A round keeps state from line to line, so the order of the lines decides the outcome and
 * each case starts with a fresh ConnectRound.
 */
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
// Kept with its whole prefix, so the establishment must be recognised in the middle of a line.
const std::string kEstablished =
    "2026-12-17 16:27:01,588:12905(0x7f0fba13d6c0):ZOO_INFO@check_events@3051: session establishment complete on "
    "server 127.0.0.1:2181, sessionId=0x100000821bd0000, negotiated timeout=4000";
const std::string kDelaying =
    "ZOO_WARN@zookeeper_interest@2561: Delaying connection after exhaustively trying all servers [127.0.0.1:1]";
const std::string kInitiated = "ZOO_INFO@check_events@2992: initiated connection to server 127.0.0.1:1";

using Event = ConnectRound::Event;

// The event of each line, as a string of letters: n none, l loss, f failed.
std::string Events(ConnectRound& round, const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    const Event e = round.OnLine(line);
    out += e == Event::kLoss ? 'l' : e == Event::kFailed ? 'f' : 'n';
  }
  return out;
}

TEST(ConnectRoundTest, TheFirstFailedAttemptIsReportedAndALossIsToldApart) {
  const std::string a = "127.0.0.1:1", b = "127.0.0.1:2", c = "[::1]:3";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string events;
  };
  // In fnlfn the first refusal is reported, the establishment starts the round over, the reset is
  // the loss, and of the two refusals after it again only the first is reported.
  const Case cases[] = {
      {"first refusal, once", {Refused(a), Refused(a), kDelaying, Refused(b)}, "fnnn"},
      {"every kind of failure counts", {kInitiated, Reset(a)}, "nf"},
      {"a time-out counts", {TimedOut(c)}, "f"},
      {"unrelated lines only", {kDelaying, kInitiated, "ZOO_ERROR@x@1: Socket without retcode"}, "nnn"},
      // The loss of a working connection is not an attempt; the next failure is.
      {"loss after establishment", {Refused(a), kEstablished, Reset(a), Refused(b), Refused(a)}, "fnlfn"},
      {"loss, then another server accepts", {kEstablished, Reset(a), kInitiated, kEstablished, Reset(b)}, "nlnnl"},
  };
  for (const auto& c : cases) {
    ConnectRound round;
    EXPECT_EQ(Events(round, c.lines), c.events) << c.name;
  }
}

TEST(ConnectRoundTest, EstablishedFromTheSessionEventStartsOver) {
  ConnectRound round;
  EXPECT_EQ(round.OnLine(Refused("127.0.0.1:1")), Event::kFailed);
  round.Established();
  // After Established() the kind of line that was a failure above is a loss, but only once: the
  // next refusal is a failed attempt and the one after it is silent.
  EXPECT_EQ(round.OnLine(Refused("127.0.0.1:2")), Event::kLoss);
  EXPECT_EQ(round.OnLine(Refused("127.0.0.1:1")), Event::kFailed);
  EXPECT_EQ(round.OnLine(Refused("127.0.0.1:2")), Event::kNone);
}

}  // namespace
}  // namespace corvane::zookeeper
