#include "corvane/nameservice/record_check.h"

#include <arpa/inet.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "corvane/log/log.h"

namespace corvane::nameservice {
namespace {

bool IsIpAddress(const std::string& s) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Labels of letters, digits and inner hyphens, 1-63 long, at most 253 in all;
// a last label of digits only would make it a malformed IPv4 address.
bool IsHostName(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t start = 0;
  bool last_numeric = false;
  while (true) {
    const auto dot = s.find('.', start);
    const std::string_view label(s.data() + start, (dot == std::string::npos ? s.size() : dot) - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    last_numeric = true;
    for (char c : label) {
      if (!IsAlnum(c) && c != '-') return false;
      last_numeric = last_numeric && c >= '0' && c <= '9';
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return !last_numeric;
}

// The address as it may appear in a log line: control and non-ASCII bytes
// escaped, at most 256 bytes of it.
std::string Printable(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < 256; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > 256) out += "...";
  return out;
}

std::mutex g_warned_mu;
std::set<std::string> g_warned;
// Bad records are few; a registry that keeps writing new ones only costs
// repeated lines once this many were remembered.
constexpr std::size_t kMaxWarned = 4096;

}  // namespace

common::Status CheckNameNode(const NameNodeContent& record) {
  if (record.port < 1 || record.port > 65535) {
    return common::Status::Error("port " + std::to_string(record.port) + " is outside 1-65535");
  }
  if (!IsIpAddress(record.ip) && !IsHostName(record.ip)) {
    return common::Status::Error("address \"" + Printable(record.ip) + "\" is not an IP address or a host name");
  }
  return common::Status();
}

bool UsableNameNode(const std::string& path, const NameNodeContent& record) {
  const auto checked = CheckNameNode(record);
  if (checked) return true;
  const std::string key = path + '\n' + record.ip + '\n' + std::to_string(record.port);
  {
    std::lock_guard lock(g_warned_mu);
    if (g_warned.size() >= kMaxWarned && !g_warned.count(key)) g_warned.clear();
    if (!g_warned.insert(key).second) return false;
  }
  log::WARNF("[name_container] record of %s left out: %s", Printable(path).c_str(), checked.error().c_str());
  return false;
}

}  // namespace corvane::nameservice
