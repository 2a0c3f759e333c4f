#include "common/base/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Md5Hex(const std::string& s) {
  common::Md5 md5;
  md5.Update(s);
  return md5.HexFinal();
}

// The test suite of RFC 1321, and runs of 'a' around the 56- and 64-byte
// edges where the padding takes one or two blocks (digests from md5sum).
TEST(Md5, KnownDigests) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.in), c.want) << c.in.size() << " bytes";
}

// Pieces of every size, so partial blocks are joined at every offset.
TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
  const std::string whole = Md5Hex(data);
  for (std::size_t piece = 1; piece <= 130; ++piece) {
    common::Md5 md5;
    for (std::size_t at = 0; at < data.size(); at += piece) md5.Update(std::string_view(data).substr(at, piece));
    EXPECT_EQ(md5.HexFinal(), whole) << "pieces of " << piece;
  }
}

}  // namespace
