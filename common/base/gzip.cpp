/*
 * Compresses a buffer into gzip form with a single deflate call, and decides from an
 * Accept-Encoding value whether gzip may be used. The two functions share no state.
 */
#include "common/base/gzip.h"

#include <zlib.h>

#include <cctype>
#include <charconv>

namespace common {

Result<std::string> Gzip(std::string_view data) {
  z_stream zs{};
  // 15 window bits + 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Failure("gzip: init failed");
  }
  // deflateBound gives the worst-case output size for this stream, so one Z_FINISH call has room
  // to finish and no output loop is needed.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto written = zs.total_out;
  // Runs before rc is checked, so the failure return releases the stream's memory too.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return Failure("gzip: deflate failed");
  out.resize(written);
  return out;
}

bool AcceptsGzip(std::string_view header) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    // Without a further comma the rest becomes empty, which ends the loop after this item.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const auto semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && std::isspace(static_cast<unsigned char>(coding.front()))) coding.remove_prefix(1);
    while (!coding.empty() && std::isspace(static_cast<unsigned char>(coding.back()))) coding.remove_suffix(1);
    std::string lower(coding);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "gzip" && lower != "*") continue;
    if (semi == std::string_view::npos) return true;
    // "q=0", "q=0.0", "q=0.000" refuse the coding; any other weight admits it.
    std::string_view params = item.substr(semi + 1);
    const auto q = params.find("q=");
    if (q == std::string_view::npos) return true;
    std::string_view weight = params.substr(q + 2);
    // Stays 1 when from_chars finds no number, so an unreadable weight admits the coding;
    // "gzip;q=0.5" yields 0.5 and is accepted.
    double w = 1;
    std::from_chars(weight.data(), weight.data() + weight.size(), w);
    if (w > 0) return true;
  }
  return false;
}

}  // namespace common
