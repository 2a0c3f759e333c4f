// MD5 (RFC 1321), for the checksums plugin scripts are published with.
// Self-contained on purpose: OpenSSL's digest interface loads its whole
// provider machinery on first use, about 2 MiB of resident pages for the
// life of the agent, to hash a few script files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

class Md5 {
 public:
  void Update(std::string_view data);
  // The digest of everything passed to Update; the object is spent after it.
  std::array<uint8_t, 16> Final();
  // Final() as 32 lower-case hex digits.
  std::string HexFinal();

 private:
  void Block(const unsigned char* p);

  std::array<uint32_t, 4> state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::array<unsigned char, 64> pending_{};
  std::size_t pending_len_ = 0;
  uint64_t total_ = 0;  // bytes
};

}  // namespace common
