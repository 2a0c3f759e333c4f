#include "agent/config/config_check.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <string_view>

namespace agent::config {
namespace {

using common::Status;

bool IsAddress(const std::string& text) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// host:port with a port from 1 to 65535; an IPv6 host goes in brackets.
bool IsHostPort(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    unsigned char buf[16];
    if (::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), buf) != 1) return false;
  } else if (host.find_first_of(": \t") != std::string_view::npos) {
    return false;
  }
  int value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && ptr == port.data() + port.size() && !port.empty() && value >= 1 && value <= 65535;
}

Status Expected(std::string_view key, std::string_view what, const std::string& got) {
  return Status::Error(fmt::format("{}: expected {}, got \"{}\"", key, what, got));
}

Status CheckList(std::string_view key, const BlackWhiteList& l) {
  RE2::Options opts;
  opts.set_log_errors(false);
  for (const auto* list : {&l.whitelist, &l.blacklist}) {
    const char* name = list == &l.whitelist ? "whitelist" : "blacklist";
    for (std::size_t i = 0; i < list->size(); ++i) {
      const RE2 re((*list)[i], opts);
      if (!re.ok()) {
        return Status::Error(fmt::format("collector.{}.{}[{}]: expected a valid expression, got \"{}\" ({})", key, name,
                                         i, (*list)[i], re.error()));
      }
    }
  }
  return {};
}

}  // namespace

Status CheckConfig(const GlobalConfig& cfg) {
  constexpr std::string_view kHostPort = "host:port with a port from 1 to 65535";
  if (cfg.zk.empty()) return Expected("zk", "a comma-separated list of host:port", cfg.zk);
  std::string_view rest = cfg.zk;
  for (;;) {
    const auto comma = rest.find(',');
    if (!IsHostPort(rest.substr(0, comma))) {
      return Expected("zk", "a comma-separated list of host:port with ports from 1 to 65535", cfg.zk);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!cfg.transfer.addr.empty() && !IsHostPort(cfg.transfer.addr)) {
    return Expected("transfer.addr", kHostPort, cfg.transfer.addr);
  }
  if (!cfg.heartbeat.addr.empty() && !IsHostPort(cfg.heartbeat.addr)) {
    return Expected("heartbeat.addr", kHostPort, cfg.heartbeat.addr);
  }
  if (!cfg.ip.empty() && !IsAddress(cfg.ip)) return Expected("ip", "an IPv4 or IPv6 address", cfg.ip);
  const auto& c = cfg.collector;
  for (const auto& [key, list] : {std::pair{"diskstats.deviceName", &c.diskstats.deviceName},
                                  std::pair{"filesys.fileSystem", &c.filesys.fileSystem},
                                  std::pair{"filesys.mountDevice", &c.filesys.mountDevice},
                                  std::pair{"filesys.mountPoint", &c.filesys.mountPoint}}) {
    if (auto st = CheckList(key, *list); !st) return st;
  }
  return {};
}

std::vector<std::string> ReplacedSettings(const GlobalConfig& cfg) {
  std::vector<std::string> out;
  auto below = [&out](std::string_view key, int64_t value, int64_t floor, std::string_view used) {
    if (value < floor) out.push_back(fmt::format("{} {} is below {}, using {}", key, value, floor, used));
  };
  below("heartbeat.timeout", cfg.heartbeat.timeout, 1, std::to_string(kDefaultHeartbeatTimeout));
  below("heartbeat.alive_interval", cfg.heartbeat.alive_interval, 1, "60");
  below("heartbeat.conf_interval", cfg.heartbeat.conf_interval, 1, "300");
  below("transfer.interval", cfg.transfer.interval, 1, "60");
  below("transfer.timeout", cfg.transfer.timeout, 1, std::to_string(kDefaultTransferTimeout));
  const auto& i = cfg.interval;
  below("interval.cpu", i.cpu, 1, "60");
  below("interval.net", i.net, 1, "60");
  below("interval.mem", i.mem, 1, "60");
  below("interval.load", i.load, 1, "60");
  below("interval.diskio", i.diskio, 1, "60");
  below("interval.agent", i.agent, 1, "60 for its metrics and 10 for its CPU samples");
  below("log.logsize", cfg.log.logsize, 1, "50");
  if (!cfg.log.logprefix.empty()) below("log.logretention", cfg.log.logretention, 3600, "3600");
  below("package.size", cfg.package.size, 1, "1");
  below("package.frequency", cfg.package.frequency, 1, "60");
  return out;
}

int64_t TransferTimeout(const GlobalConfig& cfg) {
  return cfg.transfer.timeout < 1 ? kDefaultTransferTimeout : cfg.transfer.timeout;
}

int64_t HeartbeatTimeout(const GlobalConfig& cfg) {
  return cfg.heartbeat.timeout < 1 ? kDefaultHeartbeatTimeout : cfg.heartbeat.timeout;
}

int64_t LogTotalSize(const GlobalConfig& cfg) { return cfg.log.logprefix.empty() ? -1 : cfg.log.logtotalsize; }

}  // namespace agent::config
