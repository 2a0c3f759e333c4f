/*
 * Validates a decoded configuration by walking the field table kFields. CheckConfig runs the text
 * check or compiles the list expressions of each row and stops at the first error, while
 * ReplacedSettings walks the same table to report numbers below their floor. The checks that rows
 * point to are defined here as well and put the key they are given into the error. No state is
 * kept between calls, but the results for CA files and users depend on the host the agent runs on.
 */
#include "agent/config/config_check.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <string_view>
#include <variant>

#include "agent/config/config_fields.h"
#include "common/base/user_identity.h"
#include "common/net/ca_file.h"

namespace agent::config {
namespace {

using common::Status;

bool IsAddress(const std::string& text) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// host:port with a port from 1 to 65535; an IPv6 host goes in brackets.
bool IsHostPort(std::string_view text) {
  // The last colon splits host from port, so "[::1]:2181" gives "[::1]" and "2181". A colon at
  // position 0 would leave an empty host, on which front() below is undefined.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    unsigned char buf[16];
    // inet_pton needs a terminated string, hence the copy of the text between the brackets.
    if (::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), buf) != 1) return false;
  } else if (host.find_first_of(": \t") != std::string_view::npos) {
    // "::1:2181" ends here: its host part "::1" still holds a colon, and without brackets the end
    // of the address would be ambiguous.
    return false;
  }
  int value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is no digit, so ptr must have reached the end:
  // "2181x" fails there, "70000" fails the range, and a number too large for int fails through ec.
  return ec == std::errc() && ptr == port.data() + port.size() && !port.empty() && value >= 1 && value <= 65535;
}

Status Expected(std::string_view key, std::string_view what, const std::string& got) {
  return Status::Error(fmt::format("{}: expected {}, got \"{}\"", key, what, got));
}

Status CheckList(std::string_view key, const BlackWhiteList& l) {
  RE2::Options opts;
  // The failure is returned with the key and index, so RE2 need not log it too.
  opts.set_log_errors(false);
  for (const auto* list : {&l.whitelist, &l.blacklist}) {
    const char* name = list == &l.whitelist ? "whitelist" : "blacklist";
    for (std::size_t i = 0; i < list->size(); ++i) {
      const RE2 re((*list)[i], opts);
      if (!re.ok()) {
        return Status::Error(fmt::format("{}.{}[{}]: expected a valid expression, got \"{}\" ({})", key, name, i,
                                         (*list)[i], re.error()));
      }
    }
  }
  return {};
}

// The type held by f.at selects the check. Text rows without a check, and numbers and flags, pass;
// negative numbers are refused earlier, at decoding.
Status CheckField(const Field& f, const GlobalConfig& cfg) {
  if (const auto* at = std::get_if<At<std::string>>(&f.at); at && f.rules.check) {
    return f.rules.check(f.key, *(*at)(cfg));
  }
  // Every list expression must compile.
  if (const auto* at = std::get_if<At<BlackWhiteList>>(&f.at)) return CheckList(f.key, *(*at)(cfg));
  return {};
}

// Needs a row with a floor. For interval.agent it gives "60 for its metrics and 10 for its CPU
// samples"; fmt::runtime is needed because the format text comes from the table.
std::string UseText(const FieldRules& r) {
  if (!r.sampler_use) return std::to_string(r.floor->use);
  return fmt::format(fmt::runtime(r.use_text), r.floor->use, *r.sampler_use);
}

}  // namespace

Status CheckZkServers(std::string_view key, const std::string& value) {
  if (value.empty()) return Expected(key, "a comma-separated list of host:port", value);
  std::string_view rest = value;
  // Each pass checks the text up to the next comma. "a:1," fails on its second pass, where the
  // item is empty, and "a:1, b:2" fails on the blank before "b".
  for (;;) {
    const auto comma = rest.find(',');
    if (!IsHostPort(rest.substr(0, comma))) {
      return Expected(key, "a comma-separated list of host:port with ports from 1 to 65535", value);
    }
    if (comma == std::string_view::npos) return {};
    rest.remove_prefix(comma + 1);
  }
}

Status CheckHostPortIfSet(std::string_view key, const std::string& value) {
  if (value.empty() || IsHostPort(value)) return {};
  return Expected(key, "host:port with a port from 1 to 65535", value);
}

Status CheckAddressIfSet(std::string_view key, const std::string& value) {
  if (value.empty() || IsAddress(value)) return {};
  return Expected(key, "an IPv4 or IPv6 address", value);
}

Status CheckCaFileIfSet(std::string_view key, const std::string& value) {
  if (value.empty()) return {};
  if (auto st = common::net::CheckCaFile(value); !st) {
    return Status::Error(
        fmt::format("{}: expected a readable file of PEM certificates, got \"{}\" ({})", key, value, st.error()));
  }
  return {};
}

Status CheckUserIfSet(std::string_view key, const std::string& value) {
  if (value.empty()) return {};
  if (auto user = common::LookupUser(value); !user) {
    return Status::Error(fmt::format("{}: expected a local user, got \"{}\" ({})", key, value, user.error()));
  }
  return {};
}

// The value is the secret itself: the error describes it without quoting it.
Status CheckZkAuthIfSet(std::string_view key, const std::string& value) {
  // Only the first colon separates scheme and credential, so the credential may hold more of them;
  // ":x" and "digest:" are both refused.
  const auto colon = value.find(':');
  if (value.empty() || (colon != std::string::npos && colon != 0 && colon + 1 != value.size())) return {};
  return Status::Error(fmt::format("{}: expected scheme:credential (e.g. digest:user:password), got a value {}", key,
                                   colon == std::string::npos ? "without ':'" : "with an empty scheme or credential"));
}

Status CheckConfig(const GlobalConfig& cfg) {
  for (const Field& f : kFields) {
    if (auto st = CheckField(f, cfg); !st) return st;
  }
  return {};
}

std::vector<std::string> ReplacedSettings(const GlobalConfig& cfg) {
  std::vector<std::string> out;
  for (const Field& f : kFields) {
    const auto* at = std::get_if<At<int64_t>>(&f.at);
    // read_when leaves out a setting that nobody reads, such as log.logretention with an empty
    // log.logprefix.
    if (!at || !f.rules.floor || (f.rules.read_when && !f.rules.read_when(cfg))) continue;
    const int64_t value = *(*at)(cfg);
    if (value >= f.rules.floor->below) continue;
    out.push_back(fmt::format("{} {} is below {}, using {}", f.key, value, f.rules.floor->below, UseText(f.rules)));
  }
  return out;
}

int64_t TransferTimeout(const GlobalConfig& cfg) { return Effective(cfg, "transfer.timeout"); }

int64_t HeartbeatTimeout(const GlobalConfig& cfg) { return Effective(cfg, "heartbeat.timeout"); }

int64_t LogTotalSize(const GlobalConfig& cfg) { return cfg.log.logprefix.empty() ? -1 : cfg.log.logtotalsize; }

}  // namespace agent::config
