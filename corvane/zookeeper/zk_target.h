// Where a ZooKeeper session goes and as whom: the connect string and the
// credentials added to every session opened over it.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.h"

namespace corvane::zookeeper {

// One zoo_add_auth: the scheme ("digest") and its credential ("user:password").
// The credential is never written to a log.
struct ZkAuth {
  std::string scheme;
  std::string credential;
  auto operator<=>(const ZkAuth&) const = default;
};

// "scheme:credential" split at the first ':'; an error, which never quotes the
// text, when either part is empty.
common::Result<ZkAuth> ParseZkAuth(std::string_view text);

// What a log line may say of the credentials: the scheme, and for "digest"
// the user as well.
std::string AuthDescription(const ZkAuth& auth);

struct ZkTarget {
  // Implicit: a bare connect string is a target without credentials.
  ZkTarget(std::string servers_in = {}, std::optional<ZkAuth> auth_in = std::nullopt)  // NOLINT
      : servers(std::move(servers_in)), auth(std::move(auth_in)) {}
  ZkTarget(const char* servers_in) : ZkTarget(std::string(servers_in)) {}  // NOLINT

  std::string servers;  // "host:port,host:port"
  std::optional<ZkAuth> auth;

  // Sessions are shared only between equal targets.
  auto operator<=>(const ZkTarget&) const = default;
};

}  // namespace corvane::zookeeper
