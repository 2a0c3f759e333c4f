#include "agent/grpc/grpc_cache.h"

#include <grpcpp/grpcpp.h>

#include <ctime>
#include <mutex>
#include <utility>

#include "agent/config/config.h"
#include "agent/grpc/dial.h"
#include "agent/grpc/hash_ring.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "corvane/log/log.h"

namespace agent::grpc {

namespace log = corvane::log;

namespace {

// A take prefers any idle connection, so without an end to a connection's
// life an agent would keep the server it first reached for as long as it
// runs, and a server added to the tier would get no share of a running fleet.
// Each connection retires 5 to 10 minutes after its dial (drawn, so a fleet
// does not redial in step); the take that finds it retired dials the server
// the name service chose.
constexpr int64_t kConnLifeMin = 300;
constexpr int64_t kConnLifeSpread = 300;

}  // namespace

bool GrpcConn::Failed() const {
  if (!C) return true;
  const auto state = C->GetState(false);
  return state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN;
}

// Dropping the last reference to a channel closes it; that cannot fail, so the
// close-error lines of the pool have nothing to report.
void GrpcConn::Close() {
  if (!Failed() && gCache != nullptr) {
    gCache->RestoreConn(shared_from_this(), addr);
    return;
  }
  C.reset();
}

GrpcConnPtr GrpcCache::takeIdle(const std::string* addr) {
  std::unique_lock lk(mu);
  if (addr != nullptr) {
    auto it = grpcCache.find(*addr);
    if (it == grpcCache.end() || it->second.empty()) return nullptr;
    GrpcConnPtr conn = std::move(it->second.front());
    it->second.pop_front();
    return conn;
  }
  for (auto& [a, list] : grpcCache) {
    if (list.empty()) continue;
    GrpcConnPtr conn = std::move(list.front());
    list.pop_front();
    return conn;
  }
  return nullptr;
}

common::Result<ConnTake> GrpcCache::useOrDial(GrpcConnPtr idle, const std::string& addr) {
  auto dial = CurrentTierDial(tier_);
  if (idle && idle->dial != dial) {
    // Made before a reload changed the tier's TLS settings.
    idle->C.reset();
    idle.reset();
  }
  if (idle && idle->Failed()) {
    log::ERRORF("[grpc][GetOneConn] grpcConn from pool is not available, addr:%s\n", idle->addr);
    idle->C.reset();
    idle.reset();
  }
  if (idle && common::UnixSeconds() >= idle->retire_at) {
    idle->C.reset();
    idle.reset();
  }
  if (idle) {
    std::string existing = idle->addr;
    return ConnTake{std::move(idle), false, std::move(existing)};
  }
  auto channel = DialPooled(addr, *dial);
  if (!channel) {
    log::ERRORF("[grpc][GetOneConn] new grpc connection error:%s, addr:%s\n", channel.error(), addr);
    return common::Status::Error(channel.error());
  }
  auto conn = std::make_shared<GrpcConn>();
  conn->C = std::move(channel).value();
  conn->addr = addr;
  conn->timeStamp = common::UnixSeconds();
  conn->retire_at = conn->timeStamp + kConnLifeMin + common::RandInt(kConnLifeSpread + 1);
  conn->gCache = this;
  conn->dial = std::move(dial);
  mallocGrpcCache(addr);
  return ConnTake{std::move(conn), true, ""};
}

common::Result<ConnTake> GrpcCache::GetOneConn(const std::string& addr) { return useOrDial(takeIdle(nullptr), addr); }

common::Result<ConnTake> GrpcCache::GetOneHbsConn() {
  auto addrs = GetAllServiceAddr("heartbeatns");
  if (!addrs) {
    log::ERRORF("[grpc][GetOneHbsConn] get service addr failed, error:%s\n", addrs.error());
    return common::Status::Error(addrs.error());
  }
  HashRing ring;
  for (const auto& a : *addrs) ring.Add(a);
  auto chosen = ring.Get(config::Config()->ip);
  if (!chosen) {
    log::ERRORF("[grpc][GetOneHbsConn] get hbs addr from hash ring failed: %s\n", chosen.error());
    return common::Status::Error(chosen.error());
  }
  return useOrDial(takeIdle(&chosen.value()), chosen.value());
}

void GrpcCache::RestoreConn(GrpcConnPtr conn, const std::string& addr) {
  {
    std::unique_lock lk(mu);
    auto it = grpcCache.find(addr);
    if (it != grpcCache.end()) {
      conn->timeStamp = common::UnixSeconds();
      it->second.push_back(std::move(conn));
      return;
    }
  }
  // The address left the pool meanwhile: close outside the lock.
  conn->C.reset();
}

void GrpcCache::mallocGrpcCache(const std::string& addr) {
  std::unique_lock lk(mu);
  grpcCache.try_emplace(addr);
}

void GrpcCache::ClearConn(const std::vector<std::string>& addrs) {
  for (const auto& addr : addrs) {
    std::deque<GrpcConnPtr> list;
    {
      std::unique_lock lk(mu);
      auto it = grpcCache.find(addr);
      if (it == grpcCache.end()) continue;
      list = std::move(it->second);
      grpcCache.erase(it);
    }
    for (auto& conn : list) conn->C.reset();
  }
}

std::map<std::string, int64_t> GrpcCache::GetConnNums() const {
  std::shared_lock lk(mu);
  std::map<std::string, int64_t> nums;
  for (const auto& [addr, list] : grpcCache) nums[addr] = static_cast<int64_t>(list.size());
  return nums;
}

std::map<std::string, std::vector<std::string>> GrpcCache::GetConnInfo() const {
  std::shared_lock lk(mu);
  std::map<std::string, std::vector<std::string>> info;
  for (const auto& [addr, list] : grpcCache) {
    for (const auto& conn : list) {
      const std::time_t t = static_cast<std::time_t>(conn->timeStamp);
      std::tm tm{};
      localtime_r(&t, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
      info[addr].emplace_back(buf);
    }
  }
  return info;
}

std::vector<std::string> GrpcCache::Addresses() const {
  std::shared_lock lk(mu);
  std::vector<std::string> out;
  out.reserve(grpcCache.size());
  for (const auto& [addr, list] : grpcCache) out.push_back(addr);
  return out;
}

GrpcCache& GGrpcCache() {
  static auto* pool = new GrpcCache();  // never destroyed: tasks may use it while the process exits
  return *pool;
}

GrpcCache& HbsGrpcCache() {
  static auto* pool = new GrpcCache(Tier::kHeartbeat);
  return *pool;
}

void CreateGrpcCaches() {
  GGrpcCache();
  HbsGrpcCache();
}

}  // namespace agent::grpc
