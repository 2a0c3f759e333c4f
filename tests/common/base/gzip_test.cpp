/*
 * Checks gzip output by inflating it again with zlib, so the compressor is not judged by its own
 * code, and checks the reading of Accept-Encoding values against a table.
 */
#include "common/base/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace common {
namespace {

std::string Gunzip(const std::string& in) {
  z_stream zs{};
  // 15 asks for the largest window; adding 16 makes zlib expect a gzip header and trailer.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  // One inflate call must hold the whole body: the large one is about 737,000 bytes, within this 1
  // MiB.
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

TEST(Gzip, RoundTripsAnEmptyAndALargeBody) {
  std::string large;
  for (int i = 0; i < 20000; ++i) large += "sys_host_cpu_usage{cpu=\"cpu" + std::to_string(i % 64) + "\"} 12.5\n";
  for (const std::string& body : {std::string(), large}) {
    auto z = Gzip(body);
    ASSERT_TRUE(z.ok()) << z.error();
    ASSERT_GE(z->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*z)[0]), 0x1f);  // gzip magic
    EXPECT_EQ(static_cast<unsigned char>((*z)[1]), 0x8b);
    EXPECT_EQ(Gunzip(*z), body);
  }
}

// A zero weight refuses gzip, and a longer name such as x-gzip2 is no match.
TEST(Gzip, AcceptEncodingHeaders) {
  const std::pair<const char*, bool> cases[] = {
      {"gzip", true},
      {"deflate, gzip;q=1.0, *;q=0.5", true},
      {"GZIP", true},
      {"br, gzip;q=0", false},
      {"identity", false},
      {"", false},
      {"*", true},
      {"gzip;q=0.000", false},
      {"x-gzip2, br", false},
      {" gzip ; q=0.3", true},
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(AcceptsGzip(header), want) << header;
}

}  // namespace
}  // namespace common
