/*
 * Turns the command line into Options and decides whether an address is on loopback. ParseArgs
 * reads strict flag and value pairs and gives up with nullopt at the first bad one, which makes
 * main print the usage text. It does not judge addresses itself: main runs the loopback checks on
 * the parsed result before anything listens. ParseCount serves both the numeric flags and the port
 * numbers.
 */
#include "options.h"

#include <arpa/inet.h>

#include <charconv>
#include <string_view>

namespace tools::transfer_sink {

const char* const kUsage =
    "usage: transfer_sink [--listen 127.0.0.1:PORT] [--out FILE] [--fail-first N] [--fail-for SECONDS] "
    "[--delay-ms N] [--zk 127.0.0.1:PORT[,...] --register /SERVICE/PATH ... [--log DIR]] [--answers FILE] "
    "[--scripts DIR [--http 127.0.0.1:PORT]] [--stats FILE] [--hashes FILE] [--peers FILE] [--control FILE]\n"
    "       [--tls-cert FILE --tls-key FILE [--tls-ca FILE]]\n"
    "  --answers FILE: {\"MinePlugins\": {\"Items\": [...], \"Processes\": [...], \"Ports\": [...]},\n"
    "                   \"KernelLogConf\": {\"KlogConfs\": [...]}}, read again whenever the file changes\n"
    "  --tls-ca FILE: require client certificates signed by this CA (mutual TLS)\n"
    "  --stats FILE: a line per second: unix time, requests, values, bytes, refused calls, distinct values,\n"
    "                duplicate values (the last two since start; a value is endpoint, metric, tags, timestamp)\n"
    "  --hashes FILE: the 64-bit hash of every accepted value (native byte order), written before answering\n"
    "  --peers FILE: \"unix_time ip\" for the first request of each agent address\n"
    "  --control FILE: read every second; \"unavailable\" answers every call UNAVAILABLE, \"deregister\"\n"
    "                  leaves ZooKeeper while still answering (gone from the file: registered again)\n";

namespace {

// Accepts only a whole non-negative decimal number. For "12x" from_chars stops at the x, short of
// the end, so the text is refused; empty and overflowing text come back as an error code.
std::optional<long> ParseCount(std::string_view s) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

bool IsLoopbackListen(const std::string& addr) {
  std::string host;
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    // In "[::1]:80" the match is at index 4, so the host is the three characters from index 1 and
    // the port starts at index 6.
    auto close = addr.find("]:");
    if (close == std::string::npos) return false;
    host = addr.substr(1, close - 1);
    port = std::string_view(addr).substr(close + 2);
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1 || !IN6_IS_ADDR_LOOPBACK(&a6)) return false;
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return false;
    host = addr.substr(0, colon);
    port = std::string_view(addr).substr(colon + 1);
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) != 1 || (ntohl(a4.s_addr) >> 24) != 127) return false;
  }
  // Port 0 passes, which callers use to ask for any free port.
  auto p = ParseCount(port);
  return p && *p <= 65535;
}

bool IsLoopbackServerList(const std::string& list) {
  std::size_t start = 0;
  while (true) {
    auto comma = list.find(',', start);
    // Each entry between commas must pass on its own, so an empty list or a trailing comma fails
    // on the empty entry.
    if (!IsLoopbackListen(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start))) {
      return false;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

std::string HostOf(const std::string& addr) {
  std::string host = addr.substr(0, addr.rfind(':'));
  // "[::1]:80" has become "[::1]" here and loses its first and last character, leaving "::1".
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return host;
}

std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Every option takes a value, so a flag standing last on the line is an error.
    if (i + 1 >= argc) return std::nullopt;
    std::string_view val = argv[++i];
    if (arg == "--listen") {
      o.listen = val;
    } else if (arg == "--out") {
      o.out = val;
    } else if (arg == "--zk") {
      o.zk = val;
    } else if (arg == "--log") {
      if (val.empty()) return std::nullopt;
      o.log_dir = val;
    } else if (arg == "--answers") {
      o.answers = val;
    } else if (arg == "--scripts") {
      o.scripts = val;
    } else if (arg == "--http") {
      o.http = val;
    } else if (arg == "--tls-cert" || arg == "--tls-key" || arg == "--tls-ca") {
      (arg == "--tls-cert" ? o.tls.cert : arg == "--tls-key" ? o.tls.key : o.tls.ca) = val;
    } else if (arg == "--stats") {
      o.stats = val;
    } else if (arg == "--hashes") {
      o.hashes = val;
    } else if (arg == "--peers") {
      o.peers = val;
    } else if (arg == "--control") {
      o.control = val;
    } else if (arg == "--register") {
      // Register appends "/ip:port" to the path, so a trailing slash here would give an empty
      // component in the node name.
      if (val.empty() || val.front() != '/' || val.back() == '/') return std::nullopt;
      o.register_paths.emplace_back(val);
    } else {
      // What remains must be a numeric option. The value is parsed before the name is known, and
      // either one being wrong rejects the command line.
      auto n = ParseCount(val);
      if (!n) return std::nullopt;
      if (arg == "--fail-first") {
        o.fail_first = *n;
      } else if (arg == "--fail-for") {
        o.fail_for_s = *n;
      } else if (arg == "--delay-ms") {
        o.delay_ms = *n;
      } else {
        return std::nullopt;
      }
    }
  }
  if (o.zk.empty() != o.register_paths.empty()) return std::nullopt;  // one without the other is a mistake
  return o;
}

}  // namespace tools::transfer_sink
