/*
 * Computes an MD5 digest of data fed in pieces of any length. Update counts the bytes, passes full
 * 64-byte blocks to Block, which folds them into state_, and keeps the remainder in pending_ for
 * the next call. Final pads by way of Update and writes out the state, and HexFinal renders that
 * as lowercase hex. Since padding alters the state, a message is finished once, by one of the two.
 */
#include "common/base/md5.h"

#include <algorithm>
#include <cstring>

namespace common {
namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr std::array<uint32_t, 64> kShift = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr std::array<uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must lie between 1 and 31, as a shift by 32 is undefined; the amounts in kShift run from 4 to
// 23.
uint32_t Rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void Md5::Block(const unsigned char* p) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Built byte by byte as little-endian, so host byte order and alignment don't matter: 01 02 03
    // 04 becomes 0x04030201.
    m[i] =
        uint32_t{p[i * 4]} | uint32_t{p[i * 4 + 1]} << 8 | uint32_t{p[i * 4 + 2]} << 16 | uint32_t{p[i * 4 + 3]} << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // Each group of 16 steps uses every message word once, in its own order; the second group starts
  // with words 1, 6, 11, 0.
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t f;
    uint32_t g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t next = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the old state, modulo 2^32, chains this block to those before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::Update(std::string_view data) {
  total_ += data.size();
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  if (pending_len_ > 0) {
    // Fills a partial block first: with 60 bytes pending and 10 arriving, take is 4, Block runs,
    // and 6 bytes go on to the code below.
    const std::size_t take = std::min(n, pending_.size() - pending_len_);
    std::memcpy(pending_.data() + pending_len_, p, take);
    pending_len_ += take;
    p += take;
    n -= take;
    if (pending_len_ < pending_.size()) return;
    Block(pending_.data());
    pending_len_ = 0;
  }
  for (; n >= 64; p += 64, n -= 64) Block(p);
  std::memcpy(pending_.data(), p, n);
  pending_len_ = n;
}

std::array<uint8_t, 16> Md5::Final() {
  // Taken before padding, because the Update call below adds the padding to total_ as well.
  const uint64_t bits = total_ * 8;
  // A 1 bit, zeros up to 56 bytes into the last block, the length in bits.
  unsigned char pad[72] = {0x80};
  // Leaves exactly 8 bytes of a block for the length: 3 pending bytes get 53 of padding, while 60
  // get 60 and spill into a second block. The maximum, 64 at 56 pending, plus 8 just fills pad.
  const std::size_t pad_len = pending_len_ < 56 ? 56 - pending_len_ : 120 - pending_len_;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<unsigned char>(bits >> (8 * i));
  Update(std::string_view(reinterpret_cast<const char*>(pad), pad_len + 8));
  std::array<uint8_t, 16> out;
  for (int i = 0; i < 4; ++i) {
    // The digest takes each state word's lowest byte first, matching how Block reads its input.
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
  }
  return out;
}

std::string Md5::HexFinal() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t b : Final()) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

}  // namespace common
