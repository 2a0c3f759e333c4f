// Consistent-hash ring that maps the agent's address to one heartbeat server.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/result.h"

namespace agent::grpc {

class HashRing {
 public:
  static constexpr int kPointsPerMember = 20;

  // Adds the member's points; on a hash shared with an earlier member the later one wins.
  void Add(const std::string& member);
  // The member of the first point whose hash is strictly greater than the
  // key's, wrapping to the lowest point; "empty circle" when there are none.
  common::Result<std::string> Get(std::string_view key) const;

  // CRC-32 (IEEE) of the bytes.
  static uint32_t Hash(std::string_view key);

 private:
  std::map<uint32_t, std::string> circle_;
};

}  // namespace agent::grpc
