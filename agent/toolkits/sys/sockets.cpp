/*
 * Turns the kernel's TCP and UDP tables into SockEntry rows and counts those by local port or TCP
 * state. ReadSockets is the way in: TCP goes through ReadTcp, which tries the netlink dump and
 * falls back to the table files, while UDP is parsed from its two files on every call. While
 * g_share is on, TCP readings pass through one process-wide RecentReading and each caller gets its
 * own copy. The counting functions work on the rows alone and keep no state.
 */
#include "agent/toolkits/sys/sockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "agent/toolkits/sys/recent_reading.h"
#include "agent/toolkits/sys/sock_diag.h"
#include "agent/toolkits/sys/text_fields.h"
#include "common/file/file.h"
#include "corvane/log/log.h"

namespace agent::toolkits::sys {
namespace {

// The whole field must be hex digits: an empty field, a trailing character as in "1F9x" or a value
// past 32 bits gives false.
bool Hex(std::string_view s, uint32_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && p == s.data() + s.size();
}

// Lines are "sl local_address rem_address st ..."; the local address ends in
// ":PORT" in hex, the state is a hex byte.
void ParseTable(std::string_view text, SockProto proto, std::vector<SockEntry>& out) {
  common::file::LineReader lines(text);
  std::string_view line;
  bool header = true;
  while (lines.ReadLine(line)) {
    // The first line holds column titles and is dropped unparsed.
    if (header) {
      header = false;
      continue;
    }
    std::array<std::string_view, 4> f;
    if (SplitFields(line, f) < 4) continue;
    // Searching from the right finds the port separator without decoding the address:
    // "0100007F:1F90" yields port 8080, and a state field of "0A" yields 10.
    const auto colon = f[1].rfind(':');
    const auto rcolon = f[2].rfind(':');
    uint32_t port = 0, rport = 0, state = 0;
    if (colon == std::string_view::npos || rcolon == std::string_view::npos || !Hex(f[1].substr(colon + 1), port) ||
        !Hex(f[2].substr(rcolon + 1), rport) || !Hex(f[3], state))
      continue;
    out.push_back({proto, static_cast<uint8_t>(state), port, rport});
  }
}

common::Status ReadTable(const char* path, SockProto proto, std::string& buf, std::vector<SockEntry>& out) {
  int err = 0;
  const std::string full = common::file::HostPath(path);
  if (auto st = common::file::ReadFileInto(full.c_str(), buf, &err); !st) {
    // A missing table is a success that appends nothing, so rows already in `out` from the other
    // address family stay.
    if (err == ENOENT) return {};
    return common::Status::Error("read " + full + ": " + st.error());
  }
  ParseTable(buf, proto, out);
  return {};
}

// The kernel rebuilds these tables from the start for every read call, so
// they are read in large pieces; the buffer stays with the calling task.
std::string& TableBuffer() {
  // One buffer per thread needs no lock. Each read reuses it, which is fine because ParseTable
  // copies numbers out and keeps no view of the text.
  static thread_local std::string buf;
  if (buf.capacity() < (1 << 16)) buf.reserve(1 << 16);
  return buf;
}

std::atomic<bool> g_share{false};

RecentReading<std::vector<SockEntry>>& KeptTcp() {
  static RecentReading<std::vector<SockEntry>> kept;
  return kept;
}

common::Result<std::vector<SockEntry>> ReadTcp() {
  // The netlink dump describes the running kernel and knows nothing of a host root, so a fixture
  // tree has to be read as files.
  if (!common::file::HostRoot().empty()) return ReadTcpTableFiles();
  auto dumped = DumpTcpSockets();
  if (dumped) return dumped;
  static std::atomic<bool> said{false};
  // exchange returns false to one caller only, so the warning appears once per process, although
  // later calls still try netlink first.
  if (!said.exchange(true))
    corvane::log::WARNF("[sys][sockets] socket diagnostics unavailable (%s), reading /proc/net/tcp instead",
                        dumped.error());
  return ReadTcpTableFiles();
}

}  // namespace

common::Result<std::vector<SockEntry>> ReadTcpTableFiles() {
  std::vector<SockEntry> out;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto st = ReadTable(path, SockProto::kTcp, TableBuffer(), out); !st) return common::Status::Error(st.error());
  }
  return out;
}

void ShareSocketTables(bool on) {
  g_share.store(on);
  // Dropping the kept table makes the first reading after sharing is turned on again a new one.
  if (!on) KeptTcp().Reset();
}

common::Result<std::vector<SockEntry>> ReadSockets(bool tcp, bool udp) {
  std::vector<SockEntry> out;
  if (tcp) {
    if (g_share.load()) {
      auto table = KeptTcp().Get(kSameTickAge, ReadTcp);
      if (!table) return common::Status::Error(table.error());
      // The kept table is const and shared with other callers, so it is copied here; the unshared
      // one below can be moved.
      out = **table;
    } else {
      auto table = ReadTcp();
      if (!table) return common::Status::Error(table.error());
      out = std::move(*table);
    }
  }
  if (udp) {
    for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
      if (auto st = ReadTable(path, SockProto::kUdp, TableBuffer(), out); !st) return common::Status::Error(st.error());
    }
  }
  return out;
}

int64_t CountLocalPort(const std::vector<SockEntry>& socks, uint32_t port) {
  int64_t n = 0;
  for (const SockEntry& s : socks) n += s.local_port == port ? 1 : 0;
  return n;
}

TcpStateCounts CountTcpStates(const std::vector<SockEntry>& socks) {
  TcpStateCounts c;
  for (const SockEntry& s : socks) {
    // UDP rows carry numbers in the same state field, so without this test a UDP row with state 1
    // would count as established.
    if (s.proto != SockProto::kTcp) continue;
    if (s.state == 1) c.Established += 1;
    if (s.state == 6) c.TimeWait += 1;
    if (s.state == 8) c.CloseWait += 1;
  }
  return c;
}

common::Result<std::map<std::string, double>> SocketStatSummary() {
  auto socks = ReadSockets(true, false);
  if (!socks) return common::Status::Error(socks.error());
  const TcpStateCounts c = CountTcpStates(*socks);
  return std::map<std::string, double>{{"ESTAB", c.Established}, {"TIME-WAIT", c.TimeWait}, {"CLOSE-WAIT", c.CloseWait}};
}

}  // namespace agent::toolkits::sys
