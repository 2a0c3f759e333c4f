// A ZooKeeper connection per connect string, shared process-wide through a
// pool, with the few reads the name service needs.
#pragma once

#include <zookeeper/zookeeper.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "common/base/result.h"
#include "corvane/zookeeper/errors.h"
#include "corvane/zookeeper/session.h"
#include "corvane/zookeeper/zk_target.h"

namespace corvane::zookeeper {

// Children of a node with a one-shot watch on them: `events` receives exactly
// one event, when the children change or the watch is dropped.
struct ChildrenWatch {
  std::vector<std::string> children;
  ::Stat stat{};
  std::shared_ptr<EventChan> events;
};

struct ZkConn {
  std::string cstr;
  // The session's handle, to tell sessions apart; calls go through the
  // session, which may close the handle while copies of this are held.
  zhandle_t* conn = nullptr;
  // The client session is closed when the last copy goes, or earlier when
  // every server failed in one round.
  std::shared_ptr<Session> session;

  common::Result<ChildrenWatch> GetChildrenWatcher(const std::string& path) const;
  common::Result<std::vector<std::string>> ListChildren(const std::string& path) const;
  common::Result<std::string> GetNode(const std::string& path) const;
  // Who may use a node created here: everyone, or only sessions holding the
  // credentials of the session that created it.
  enum class Access { kOpen, kCreatorOnly };
  // Creates `path` with `data` and `access`, making missing parents as empty
  // persistent nodes open to everyone (they may be shared with other users of
  // the servers). An ephemeral node goes away with this session.
  common::Status CreateNode(const std::string& path, const std::string& data, bool ephemeral,
                            Access access = Access::kOpen) const;

 private:
  Session::Use Acquire() const;
};

// The pooled connection for `target`, connecting (and waiting for the session)
// when there is none or the pooled one lost its session. Every caller of the
// same target queues behind a connection attempt in progress.
common::Result<ZkConn> GetZkInstance(const ZkTarget& target, std::stop_token st = {});

// Whether the pooled session for `target` is established now; false when there
// is none, it is being made or it was lost. Never connects or waits.
bool PooledSessionConnected(const ZkTarget& target);

// Opens a new session over `target` and waits until it is established and
// its credentials accepted; without a reachable server it waits until one is,
// or until `st` asks to stop. Each attempt tries one server; failed ones are
// followed by growing, jittered pauses (see docs/delivery.md). Refused
// credentials fail with ErrAuthFailed.
common::Result<ZkConn> initZkConn(const ZkTarget& target, std::stop_token st = {});

// While initZkConn waits for a first connection it logs one INFO line naming
// the servers every this often (tests shorten it).
inline std::atomic<int64_t> WaitingLinePeriodMs{10'000};

// Bound of the drawn pause a long-lived process waits before its first
// connection, so a fleet started in the same second spreads its first
// attempts.
inline constexpr std::chrono::milliseconds kStartSpread{4'000};
// Sleeps that pause (through the clock and random seams); false when `st`
// asked to stop first.
bool SleepStartSpread(std::stop_token st = {});

// Calls GetZkInstance every 2 seconds (the first time 2 seconds from now)
// until it gives a connection; fails only when `st` asks to stop.
common::Result<ZkConn> reConnect(const ZkTarget& target, std::stop_token st = {});

}  // namespace corvane::zookeeper
