/*
 * Puts members on a circle of CRC-32 points and finds the one that follows a key's hash.
 */
#include "agent/grpc/hash_ring.h"

#include <zlib.h>

#include <string>

namespace agent::grpc {

uint32_t HashRing::Hash(std::string_view key) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(key.data()), static_cast<uInt>(key.size()));
  return static_cast<uint32_t>(crc);
}

void HashRing::Add(const std::string& member) {
  for (int i = 0; i < kPointsPerMember; ++i) {
    circle_[Hash(std::to_string(i) + member)] = member;
  }
}

common::Result<std::string> HashRing::Get(std::string_view key) const {
  if (circle_.empty()) return common::Result<std::string>::Error("empty circle");
  auto it = circle_.upper_bound(Hash(key));
  if (it == circle_.end()) it = circle_.begin();
  return it->second;
}

}  // namespace agent::grpc
