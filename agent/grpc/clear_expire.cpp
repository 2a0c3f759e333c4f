// The expiry task of the pools and the name-service lookup it relies on.
#include <chrono>
#include <string>

#include "agent/grpc/grpc_cache.h"
#include "common/base/clock.h"
#include "corvane/log/log.h"
#include "corvane/log/repeat_limiter.h"
#include "corvane/nameservice/name_container.h"

namespace agent::grpc {

namespace log = corvane::log;

// Addresses take the "ip:port" form compared with the pool's keys below; the set drops duplicates.
common::Result<std::set<std::string>> GetAllServiceAddr(const std::string& short_name) {
  auto nodes = corvane::nameservice::GetAllInstance(short_name);
  if (!nodes) return common::Status::Error(nodes.error());
  std::set<std::string> addrs;
  for (const auto& node : *nodes) addrs.insert(node.ip + ":" + std::to_string(node.port));
  return addrs;
}

void clearExpireConnsOnce(GrpcCache& pool, const std::string& short_name) {
  auto live = GetAllServiceAddr(short_name);
  // A failed lookup must not look like an empty service, which would expire every address in the
  // pool.
  if (!live) {
    log::ERRORF("[ClearExpireConns] get all transfer addrs failed: %s\n", live.error());
    return;
  }
  std::vector<std::string> expired;
  for (const auto& addr : pool.Addresses()) {
    if (!live->count(addr)) expired.push_back(addr);
  }
  if (expired.empty()) return;
  std::string listed = "[";
  for (size_t i = 0; i < expired.size(); ++i) listed += (i ? " " : "") + expired[i];
  listed += "]";
  log::INFOF("[grpc][ClearExpireConns] expire transfer nodes: %s\n", listed);
  // Closes the idle connections. One in use finds its address gone when it is returned and is
  // closed then, unless the address was dialled again meanwhile.
  pool.ClearConn(expired);
}

LeftServerWatch::LeftServerWatch(GrpcCache& pool, std::string short_name)
    : id_(corvane::nameservice::AddNamesListener([&pool, short_name = std::move(short_name)](const std::string& name) {
        // The listener hears of other services too and acts only on its own. It holds the pool by
        // reference, so the pool must outlive this watch.
        if (name == short_name) clearExpireConnsOnce(pool, short_name);
      })) {}

LeftServerWatch::~LeftServerWatch() { corvane::nameservice::RemoveNamesListener(id_); }

void ClearExpireConns(GrpcCache& pool, const std::string& short_name, std::stop_token st) {
  ClearExpireConns({{&pool, short_name}}, st);
}

// Blocks the calling thread until a stop is requested. The wait comes first, so the first sweep
// runs 30 minutes after the start.
void ClearExpireConns(const std::vector<std::pair<GrpcCache*, std::string>>& pools, std::stop_token st) {
  const corvane::log::TaskRepeatLimit quiet_repeats;
  while (common::SleepFor(std::chrono::seconds(1800), st)) {
    for (const auto& [pool, short_name] : pools) clearExpireConnsOnce(*pool, short_name);
  }
}

}  // namespace agent::grpc
