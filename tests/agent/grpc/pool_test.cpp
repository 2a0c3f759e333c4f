/*
 * Tests the pool of gRPC connections, the hash ring that picks a heartbeat server, and the removal
 * of servers that have left the registry. A connection is taken with GetOneConn() or
 * GetOneHbsConn(), and its Close() either puts it back as idle or really closes it. GetConnNums()
 * and GetConnInfo() show what is idle afterwards. Fake servers provide real channels, Register()
 * fills the name service, and tests that need exact times install a manual clock and remove it
 * again.
 */
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>

#include "agent/config/config.h"
#include "agent/grpc/grpc_cache.h"
#include "agent/grpc/hash_ring.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "corvane/nameservice/name_container.h"
#include "tests/agent/grpc/fake_servers.h"
#include "tests/support/log_capture.h"

namespace agent::grpc {
namespace {

using corvane::nameservice::NameNodeContent;
using testsupport::FakeServer;
using testsupport::LogCapture;

// Bit-by-bit CRC-32 (reflected IEEE polynomial), independent of the library the ring uses.
uint32_t ReferenceCrc32(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : s) {
    crc ^= c;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The owner of `key` by walking every point of every member.
std::string ReferenceOwner(const std::vector<std::string>& members, const std::string& key) {
  // The owner is the member with the smallest point strictly above the key's hash. When no point
  // lies above it, the search wraps round to the lowest point of all.
  const uint32_t h = ReferenceCrc32(key);
  bool found = false, have_low = false;
  uint32_t best = 0, low = 0;
  std::string best_member, low_member;
  for (const auto& m : members) {
    for (int i = 0; i < 20; ++i) {
      const uint32_t p = ReferenceCrc32(std::to_string(i) + m);
      if (p > h && (!found || p < best)) found = true, best = p, best_member = m;
      if (!have_low || p < low) have_low = true, low = p, low_member = m;
    }
  }
  return found ? best_member : low_member;
}

// Publishes `addrs` as the full list for a name, replacing the one before. Each address must end
// in a colon and a number, since std::stoul throws otherwise. An empty list is allowed and leaves
// the name without servers.
void Register(const std::string& short_name, const std::vector<std::string>& addrs) {
  std::vector<std::string> paths;
  std::vector<NameNodeContent> records;
  for (const auto& a : addrs) {
    const auto colon = a.rfind(':');
    paths.push_back("/svc/" + short_name + "/" + a);
    records.push_back({a.substr(0, colon), static_cast<uint32_t>(std::stoul(a.substr(colon + 1))), ""});
  }
  corvane::nameservice::SetNameBatch(short_name, paths, records);
}

// Makes the channel try to connect until it reports transient failure.
bool DriveToFailure(const std::shared_ptr<::grpc::Channel>& ch) {
  // Uses real time, because the channel connects in real time even when a test has installed a
  // manual clock.
  const auto end = std::chrono::system_clock::now() + std::chrono::seconds(5);
  while (std::chrono::system_clock::now() < end) {
    // Passing true makes an idle channel start connecting. Without it the channel could stay idle
    // and never report a failure.
    const auto s = ch->GetState(true);
    if (s == GRPC_CHANNEL_TRANSIENT_FAILURE) return true;
    ch->WaitForStateChange(s, std::chrono::system_clock::now() + std::chrono::milliseconds(100));
  }
  return false;
}

TEST(HashRingTest, CrcMatchesTheIeeeCheckValue) {
  EXPECT_EQ(HashRing::Hash("123456789"), 0xCBF43926u);
  // The two middle texts have the form of ring points: index 0 and index 19, the first and last of
  // a member's 20, each followed by an address.
  for (const char* s : {"", "0127.0.0.1:9100", "1910.0.0.5:9100", "10.1.2.3"}) {
    EXPECT_EQ(HashRing::Hash(s), ReferenceCrc32(s)) << s;
  }
}

TEST(HashRingTest, LookupMatchesAnIndependentWalkOfThePoints) {
  EXPECT_EQ(HashRing().Get("10.0.0.1").error(), "empty circle");

  const std::vector<std::string> members = {"10.0.0.5:9100", "10.0.0.6:9100", "10.0.0.7:9100"};
  HashRing ring;
  for (const auto& m : members) ring.Add(m);
  std::set<std::string> owners;
  for (int i = 0; i < 64; ++i) {
    const std::string key = "192.168.3." + std::to_string(i);
    auto got = ring.Get(key);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, ReferenceOwner(members, key)) << key;
    owners.insert(*got);
  }
  EXPECT_EQ(owners.size(), 3u) << "64 keys should reach every member";
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This address is the key by which the ring chooses the heartbeat server.
    config::UpdateConfig([](config::GlobalConfig& c) { c.ip = "127.0.0.2"; });
  }
  GrpcCache pool;
};

TEST_F(PoolTest, AnyIdleConnectionIsReusedWhateverServerWasAskedFor) {
  FakeServer a, b;
  auto first = pool.GetOneConn(a.addr());
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->existing_addr, "");
  // Kept to show later that the same object comes back, not merely one with the same address.
  auto* raw = first->conn.get();
  first->conn->Close();
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int64_t>{{a.addr(), 1}}));

  auto second = pool.GetOneConn(b.addr());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->existing_addr, a.addr());
  EXPECT_EQ(second->conn.get(), raw);
  // Taking the connection lowers the count of the address it was dialled to, not of the one asked
  // for. The address stays listed with 0.
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int64_t>{{a.addr(), 0}}));
  // A take while the only connection is out dials anew.
  auto third = pool.GetOneConn(b.addr());
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->created);
  EXPECT_EQ(third->conn->addr, b.addr());
}

// A connection's life ends 5 to 10 minutes (drawn) after its dial: reused
// until then, closed by the first take after, which dials the server asked
// for, so a server added to the tier gets its share of a running fleet.
TEST_F(PoolTest, AnIdleConnectionIsReusedUntilItsDrawnLifeEnds) {
  common::ManualClock clock;
  common::SetClock(&clock);
  struct Case {
    int64_t draw;  // the drawn part of the life, 0 to 300 s
    int64_t last_reuse;
  } cases[] = {{0, 299}, {300, 599}};
  for (const auto& c : cases) {
    // A bound of 301 makes the draw run from 0 to 300 inclusive. Added to 300 s, that gives a life
    // of 300 to 600 s.
    common::SetRandSource([&](int64_t n) {
      EXPECT_EQ(n, 301);
      return c.draw;
    });
    // Each case needs a pool without idle connections, or the first take might not dial.
    GrpcCache fresh;
    FakeServer old_server, new_server;
    auto first = fresh.GetOneConn(old_server.addr());
    ASSERT_TRUE(first.ok());
    auto* dialled = first->conn.get();
    first->conn->Close();
    clock.Advance(std::chrono::seconds(c.last_reuse));
    auto reused = fresh.GetOneConn(new_server.addr());
    ASSERT_TRUE(reused.ok());
    EXPECT_FALSE(reused->created) << c.draw;
    EXPECT_EQ(reused->conn.get(), dialled);
    reused->conn->Close();
    // This reaches exactly 300 or 600 s after the dial. The reuse one second earlier did not
    // extend the life, which is counted from the dial and not from the last use.
    clock.Advance(std::chrono::seconds(1));
    auto renewed = fresh.GetOneConn(new_server.addr());
    ASSERT_TRUE(renewed.ok());
    EXPECT_TRUE(renewed->created) << c.draw;
    EXPECT_EQ(renewed->conn->addr, new_server.addr());
    EXPECT_EQ(fresh.GetConnNums()[old_server.addr()], 0) << "the retired connection is closed, not kept";
  }
  common::SetRandSource({});
  common::SetClock(nullptr);
}

TEST_F(PoolTest, IdleConnectionInTransientFailureIsClosedAndReplaced) {
  LogCapture cap;
  auto dead = std::make_unique<FakeServer>();
  const std::string dead_addr = dead->addr();
  FakeServer live;
  auto take = pool.GetOneConn(dead_addr);
  ASSERT_TRUE(take.ok());
  // Holding the channel lets the test drive it to failure while the connection lies idle in the
  // pool.
  auto channel = take->conn->C;
  take->conn->Close();  // idle, so it goes back
  ASSERT_EQ(pool.GetConnNums()[dead_addr], 1);
  dead.reset();
  // The take below judges the connection by its channel state, so the failure must be visible
  // before it.
  ASSERT_TRUE(DriveToFailure(channel));

  auto next = pool.GetOneConn(live.addr());
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->created);
  EXPECT_EQ(next->conn->addr, live.addr());
  EXPECT_NE(next->conn->C, channel);
  EXPECT_EQ(pool.GetConnNums()[dead_addr], 0);
  EXPECT_TRUE(cap.Contains("[grpc][GetOneConn] grpcConn from pool is not available, addr:" + dead_addr + "\n"));
}

TEST_F(PoolTest, FailedConnectionIsClosedAtGiveBack) {
  auto dead = std::make_unique<FakeServer>();
  const std::string dead_addr = dead->addr();
  auto take = pool.GetOneConn(dead_addr);
  ASSERT_TRUE(take.ok());
  dead.reset();
  ASSERT_TRUE(DriveToFailure(take->conn->C));
  auto conn = take->conn;
  // A failed channel is not put back: C is released and the idle count stays 0.
  conn->Close();
  EXPECT_EQ(conn->C, nullptr);
  EXPECT_EQ(pool.GetConnNums()[dead_addr], 0);
}

TEST_F(PoolTest, GiveBackAfterTheAddressWasClearedClosesTheConnection) {
  FakeServer a;
  auto take = pool.GetOneConn(a.addr());
  ASSERT_TRUE(take.ok());
  // Removes the address together with its list while the connection is still out. Close() then
  // finds no list to return to and must not create the address again.
  pool.ClearConn({a.addr()});
  EXPECT_TRUE(pool.GetConnNums().empty());
  auto conn = take->conn;
  conn->Close();
  EXPECT_EQ(conn->C, nullptr);
  EXPECT_TRUE(pool.GetConnNums().empty());
}

TEST_F(PoolTest, ConnNumsAndInfoListIdleConnectionsInQueueOrder) {
  common::ManualClock clock;
  common::SetClock(&clock);
  FakeServer a, b;
  auto one = pool.GetOneConn(a.addr());
  // The first connection is still out, so this take has to dial a second one.
  auto two = pool.GetOneConn(a.addr());
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_TRUE(two->created);
  // Adds the address without a connection. It then counts as 0 in GetConnNums() but does not
  // appear in GetConnInfo().
  pool.mallocGrpcCache(b.addr());
  one->conn->Close();
  // Both connections were dialled at the same clock time, so differing times in the listing show
  // that it records when each was given back.
  clock.Advance(std::chrono::seconds(61));
  two->conn->Close();
  common::SetClock(nullptr);

  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int64_t>{{a.addr(), 2}, {b.addr(), 0}}));
  const auto info = pool.GetConnInfo();
  ASSERT_EQ(info.size(), 1u) << "an empty list has no entry";
  const auto& times = info.at(a.addr());
  ASSERT_EQ(times.size(), 2u);
  const std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  EXPECT_TRUE(std::regex_match(times[0], form)) << times[0];
  // The first 14 characters run up to the hour. The form has fixed widths with the largest unit
  // first, so comparing the strings compares the times.
  EXPECT_EQ(times[0].substr(0, 14), times[1].substr(0, 14));
  EXPECT_NE(times[0], times[1]) << "61 s apart";
  EXPECT_LT(times[0], times[1]) << "oldest first";
}

TEST_F(PoolTest, HeartbeatChoiceIsStableAndSurvivesRemovalOfTheOtherServer) {
  FakeServer x, y;
  Register("heartbeatns", {x.addr(), y.addr()});
  // Works out the owner independently from the address set in SetUp(), so either fake server may
  // be the right one.
  const std::string expected = ReferenceOwner({x.addr(), y.addr()}, "127.0.0.2");
  for (int i = 0; i < 5; ++i) {
    auto take = pool.GetOneHbsConn();
    ASSERT_TRUE(take.ok()) << take.error();
    EXPECT_EQ(take->conn->addr, expected);
    // Only the first take dials; the later ones find the connection that the previous round gave
    // back.
    EXPECT_EQ(take->created, i == 0);
    take->conn->Close();
  }
  // Removing the other server leaves the owner in place, so the idle connection is still usable
  // and no new dial happens.
  Register("heartbeatns", {expected});
  auto take = pool.GetOneHbsConn();
  ASSERT_TRUE(take.ok());
  EXPECT_EQ(take->conn->addr, expected);
  EXPECT_FALSE(take->created);
  take->conn->Close();
}

TEST_F(PoolTest, HeartbeatTakeFailsWithoutRegisteredServers) {
  LogCapture cap;
  // A registered name with no servers gives a different error from a name that was never
  // registered, which the expiry test covers.
  Register("heartbeatns", {});
  auto take = pool.GetOneHbsConn();
  ASSERT_FALSE(take.ok());
  EXPECT_EQ(take.error(), "shortname length to zk node empty");
  EXPECT_TRUE(cap.Contains("[grpc][GetOneHbsConn] get service addr failed, error:shortname length to zk node empty\n"));
}

TEST_F(PoolTest, ExpiryTaskRemovesUnregisteredServersEvery1800Seconds) {
  LogCapture cap;
  common::ManualClock clock;
  common::SetClock(&clock);
  const std::string gone = "127.0.0.1:1", kept = "127.0.0.1:2";
  pool.mallocGrpcCache(gone);
  pool.mallocGrpcCache(kept);
  Register("expiry_test_ns", {kept});
  {
    // The std::jthread asks the task to stop and joins it at the end of the block, so the task is
    // over before the clock is removed.
    std::jthread task([this](std::stop_token st) { ClearExpireConns(pool, "expiry_test_ns", st); });
    // The task must already be asleep, or its wait would start after the advance and end later
    // than the test expects.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(std::chrono::seconds(1799));
    // Gives a removal that came too early real time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool.Addresses().size(), 2u) << "nothing before the first tick";
    clock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    // The deadline uses the steady clock, since the manual clock moves only when the test advances
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (pool.Addresses().size() != 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(pool.Addresses(), std::vector<std::string>{kept});
  }
  common::SetClock(nullptr);
  EXPECT_TRUE(cap.Contains("[grpc][ClearExpireConns] expire transfer nodes: [" + gone + "]\n"));

  // A name-service failure leaves the pool as it is.
  clearExpireConnsOnce(pool, "never_registered_ns");
  EXPECT_EQ(pool.Addresses(), std::vector<std::string>{kept});
  EXPECT_TRUE(cap.Contains("[ClearExpireConns] get all transfer addrs failed: shortname to zk node empty\n"));
}

TEST_F(PoolTest, AServerThatLeavesTheRegistryIsDrainedAtTheNextChange) {
  const std::string gone = "127.0.0.1:3", kept = "127.0.0.1:4";
  Register("drain_test_ns", {gone, kept});
  // The watch starts with both servers registered, so the next Register() without `gone` counts as
  // that server leaving.
  LeftServerWatch watch(pool, "drain_test_ns");
  auto to_kept = pool.GetOneConn(kept);
  ASSERT_TRUE(to_kept.ok() && to_kept->created);
  to_kept->conn->Close();  // idle in the pool
  auto idle = pool.GetOneConn(gone);
  ASSERT_TRUE(idle.ok());
  ASSERT_FALSE(idle->created);  // any idle connection first
  idle->conn->Close();
  // Hand-made take of a connection to the server about to leave, in use
  // while the registry changes.
  pool.mallocGrpcCache(gone);
  auto in_use = std::make_shared<GrpcConn>();
  in_use->C = ::grpc::CreateChannel(gone, ::grpc::InsecureChannelCredentials());
  in_use->addr = gone;
  // Close() returns a connection to the pool named here, so a hand-made one needs it set.
  in_use->gCache = &pool;

  Register("drain_test_ns", {kept});
  // Checked straight after Register(), so the removal has to happen within that call and not in a
  // later pass.
  EXPECT_EQ(pool.Addresses(), std::vector<std::string>{kept});
  in_use->Close();  // given back after the server left: closed, not pooled
  EXPECT_EQ(in_use->C, nullptr);
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int64_t>{{kept, 1}}));
  // The server still registered keeps its connection's reuse.
  auto again = pool.GetOneConn(kept);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);
  again->conn->Close();
}

}  // namespace
}  // namespace agent::grpc
