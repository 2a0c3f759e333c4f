// Pools of reusable client connections, one per server tier. A sender takes a
// connection, makes its call and gives it back (or it is closed when failed).
// The gRPC types stay behind this header.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "agent/grpc/tier_credentials.h"
#include "common/base/result.h"

namespace grpc {
class Channel;
}

namespace agent::grpc {

class GrpcCache;

// One pooled connection. Owned by its list while idle, by one caller while taken.
struct GrpcConn : std::enable_shared_from_this<GrpcConn> {
  std::shared_ptr<::grpc::Channel> C;
  std::string addr;
  int64_t timeStamp = 0;
  // Unix seconds from which a take closes it instead of reusing it.
  int64_t retire_at = INT64_MAX;
  GrpcCache* gCache = nullptr;
  // What it was dialled with: a take after the tier's TLS settings changed
  // closes it instead of using it.
  TierDialPtr dial;

  // Gives the connection back to its pool, or closes it when it has failed.
  void Close();
  // True in transient failure or shutdown.
  bool Failed() const;
};

using GrpcConnPtr = std::shared_ptr<GrpcConn>;

// What a take returns: `existing_addr` names the reused connection's server
// (empty when `created`).
struct ConnTake {
  GrpcConnPtr conn;
  bool created = false;
  std::string existing_addr;
};

class GrpcCache {
 public:
  // `tier`: whose TLS settings its connections are dialled with.
  explicit GrpcCache(Tier tier = Tier::kTransfer) : tier_(tier) {}

  // Transfer take: any idle connection first, whatever server it leads to;
  // else a new one to `addr`.
  common::Result<ConnTake> GetOneConn(const std::string& addr);
  // Heartbeat take: the server is chosen on the hash ring keyed by the agent's ip.
  common::Result<ConnTake> GetOneHbsConn();
  // Appends `conn` to the list of `addr`, or closes it when the address is gone.
  void RestoreConn(GrpcConnPtr conn, const std::string& addr);
  // Makes sure `addr` has a list.
  void mallocGrpcCache(const std::string& addr);
  // Removes each address and closes its idle connections.
  void ClearConn(const std::vector<std::string>& addrs);
  // Idle connections per address (0 for an empty list).
  std::map<std::string, int64_t> GetConnNums() const;
  // Per address, the local time ("YYYY-MM-DD HH:MM:SS") of each idle connection
  // in queue order; addresses with an empty list are left out.
  std::map<std::string, std::vector<std::string>> GetConnInfo() const;
  // Addresses present in the pool.
  std::vector<std::string> Addresses() const;

 private:
  // Takes the front connection of `addr`'s list, or of the first non-empty
  // list when `addr` is null.
  GrpcConnPtr takeIdle(const std::string* addr);
  // The take shared by both tiers once an idle candidate (maybe null) is known.
  common::Result<ConnTake> useOrDial(GrpcConnPtr idle, const std::string& addr);

  const Tier tier_;
  std::map<std::string, std::deque<GrpcConnPtr>> grpcCache;
  mutable std::shared_mutex mu;
};

// The two process-wide pools: transfer servers and heartbeat servers.
GrpcCache& GGrpcCache();
GrpcCache& HbsGrpcCache();
// Creates both pools (empty); idempotent. Start-up calls it before the senders run.
void CreateGrpcCaches();

// Every server of a short name as "ip:port".
common::Result<std::set<std::string>> GetAllServiceAddr(const std::string& short_name);

// Expiry task body: every 1800 s closes the connections of `pool` whose server
// left the name service's list of `short_name`; returns when `st` asks to stop.
void ClearExpireConns(GrpcCache& pool, const std::string& short_name, std::stop_token st = {});
// The same sweep for several pools on one thread: they share the period.
void ClearExpireConns(const std::vector<std::pair<GrpcCache*, std::string>>& pools, std::stop_token st = {});
// One expiry pass.
void clearExpireConnsOnce(GrpcCache& pool, const std::string& short_name);

// Runs an expiry pass of `pool` each time the list of `short_name` changes, so
// a server that left the registry gets no new batches (its connections are
// closed, a taken one when it is given back) from the next watch event on.
// Ends when the returned handle goes.
class LeftServerWatch {
 public:
  LeftServerWatch(GrpcCache& pool, std::string short_name);
  ~LeftServerWatch();
  LeftServerWatch(const LeftServerWatch&) = delete;
  LeftServerWatch& operator=(const LeftServerWatch&) = delete;

 private:
  uint64_t id_;
};

}  // namespace agent::grpc

namespace agent::grpc {

// Releases a taken connection on every way out of a send.
class ConnLease {
 public:
  explicit ConnLease(GrpcConnPtr conn) : conn_(std::move(conn)) {}
  ~ConnLease() {
    if (conn_) conn_->Close();
  }
  ConnLease(const ConnLease&) = delete;
  ConnLease& operator=(const ConnLease&) = delete;

 private:
  GrpcConnPtr conn_;
};

}  // namespace agent::grpc
