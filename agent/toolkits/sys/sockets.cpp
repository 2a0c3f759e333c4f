#include "agent/toolkits/sys/sockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "agent/toolkits/sys/text_fields.h"
#include "common/file/file.h"

namespace agent::toolkits::sys {
namespace {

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
    if (header) {
      header = false;
      continue;
    }
    std::array<std::string_view, 4> f;
    if (SplitFields(line, f) < 4) continue;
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
    if (err == ENOENT) return {};
    return common::Status::Error("read " + full + ": " + st.error());
  }
  ParseTable(buf, proto, out);
  return {};
}

}  // namespace

common::Result<std::vector<SockEntry>> ReadSockets(bool tcp, bool udp) {
  std::vector<SockEntry> out;
  // The kernel rebuilds these tables from the start for every read call, so
  // read them in large pieces; the buffer stays with the calling task.
  static thread_local std::string buf;
  if (buf.capacity() < (1 << 16)) buf.reserve(1 << 16);
  struct Table {
    const char* path;
    SockProto proto;
    bool wanted;
  };
  const std::array<Table, 4> tables = {{{"/proc/net/tcp", SockProto::kTcp, tcp},
                                        {"/proc/net/tcp6", SockProto::kTcp, tcp},
                                        {"/proc/net/udp", SockProto::kUdp, udp},
                                        {"/proc/net/udp6", SockProto::kUdp, udp}}};
  for (const Table& t : tables) {
    if (!t.wanted) continue;
    if (auto st = ReadTable(t.path, t.proto, buf, out); !st) return common::Status::Error(st.error());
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
