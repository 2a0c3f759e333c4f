// The configuration's field table: every key of the file once, with its type
// (the member of GlobalConfig it fills), the rule its readers apply and its
// check. Decoding, the unknown-key report, the shown configuration (-check,
// /api/config) and the WARN lines for replaced values are all built from it.
// A new key is a member in config.h, a row here and a row in the documented
// configuration table (a test holds the shown keys and that table together).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/config/config.h"
#include "common/base/result.h"

namespace agent::config {

// Where a setting lives in the record; the pointer's type is the setting's type.
template <class T>
using At = const T* (*)(const GlobalConfig&);
using FieldAt = std::variant<At<std::string>, At<bool>, At<int64_t>, At<int32_t>, At<double>,
                             At<std::vector<std::string>>, At<BlackWhiteList>>;

// A whole number that its readers replace by `use` when it is below `below`.
struct Floor {
  int64_t below = 1;
  int64_t use = 0;
  constexpr int64_t Apply(int64_t v) const { return v < below ? use : v; }
};

struct FieldRules {
  std::optional<Floor> floor;
  // A sampler behind the setting's collector row that replaces it with its own value.
  std::optional<int64_t> sampler_use;
  // With a sampler: how the WARN line names both replacements ({} use, {} sampler_use).
  std::string_view use_text;
  // The floor matters only where this holds (else the setting is not read, and
  // no WARN line is written); null: always.
  bool (*read_when)(const GlobalConfig&) = nullptr;
  // A text setting's check; the error is "key: expected ..., got ...".
  common::Status (*check)(std::string_view key, const std::string& value) = nullptr;
  bool non_negative = false;  // refused when the file is decoded
  bool secret = false;        // shown as "******" when set

  constexpr FieldRules AndSampler(int64_t use, std::string_view text) const {
    FieldRules r = *this;
    r.sampler_use = use;
    r.use_text = text;
    return r;
  }
  constexpr FieldRules AndSecret() const {
    FieldRules r = *this;
    r.secret = true;
    return r;
  }
  constexpr FieldRules ReadWhen(bool (*when)(const GlobalConfig&)) const {
    FieldRules r = *this;
    r.read_when = when;
    return r;
  }
};

constexpr FieldRules BelowMeans(int64_t below, int64_t use) {
  FieldRules r;
  r.floor = Floor{below, use};
  return r;
}
constexpr FieldRules CheckedBy(common::Status (*check)(std::string_view, const std::string&)) {
  FieldRules r;
  r.check = check;
  return r;
}
constexpr FieldRules NonNegative() {
  FieldRules r;
  r.non_negative = true;
  return r;
}
constexpr FieldRules Secret() { return FieldRules{}.AndSecret(); }

struct Field {
  std::string_view key;  // its path in the file: "heartbeat.timeout"
  FieldAt at;
  FieldRules rules = {};
};

// Checks of text settings (config_check.cpp).
common::Status CheckZkServers(std::string_view key, const std::string& value);
common::Status CheckHostPortIfSet(std::string_view key, const std::string& value);
common::Status CheckAddressIfSet(std::string_view key, const std::string& value);
common::Status CheckCaFileIfSet(std::string_view key, const std::string& value);
common::Status CheckUserIfSet(std::string_view key, const std::string& value);
common::Status CheckZkAuthIfSet(std::string_view key, const std::string& value);
// logretention is read only by the log clean-up, which an empty prefix switches off.
constexpr bool LogCleanUpOn(const GlobalConfig& c) { return !c.log.logprefix.empty(); }

// A row's key and its member, from one spelling: the record's member paths are the file's keys.
#define SW_CONFIG_KEY(path) #path, +[](const GlobalConfig& c) { return &c.path; }

// In file order; a section's keys stay together. What is shown follows this order.
inline constexpr Field kFields[] = {
    {SW_CONFIG_KEY(ip), CheckedBy(CheckAddressIfSet)},
    {SW_CONFIG_KEY(zk), CheckedBy(CheckZkServers)},
    {SW_CONFIG_KEY(zk_auth), CheckedBy(CheckZkAuthIfSet).AndSecret()},
    {SW_CONFIG_KEY(plugin.dir)},
    {SW_CONFIG_KEY(plugin.wget)},
    {SW_CONFIG_KEY(plugin.ca_file), CheckedBy(CheckCaFileIfSet)},
    {SW_CONFIG_KEY(plugin.user), CheckedBy(CheckUserIfSet)},
    {SW_CONFIG_KEY(heartbeat.addr), CheckedBy(CheckHostPortIfSet)},
    {SW_CONFIG_KEY(heartbeat.ns)},
    {SW_CONFIG_KEY(heartbeat.enabled)},
    {SW_CONFIG_KEY(heartbeat.interval)},
    {SW_CONFIG_KEY(heartbeat.timeout), BelowMeans(1, 5)},
    {SW_CONFIG_KEY(heartbeat.alive_interval), BelowMeans(1, 60)},
    {SW_CONFIG_KEY(heartbeat.conf_interval), BelowMeans(1, 300)},
    // The files of both tiers are read and checked at load (tls_files.h).
    {SW_CONFIG_KEY(heartbeat.tls.ca_file)},
    {SW_CONFIG_KEY(heartbeat.tls.cert_file)},
    {SW_CONFIG_KEY(heartbeat.tls.key_file)},
    {SW_CONFIG_KEY(heartbeat.tls.server_name)},
    {SW_CONFIG_KEY(transfer.addr), CheckedBy(CheckHostPortIfSet)},
    {SW_CONFIG_KEY(transfer.ns)},
    {SW_CONFIG_KEY(transfer.gray)},
    {SW_CONFIG_KEY(transfer.enabled)},
    {SW_CONFIG_KEY(transfer.interval), BelowMeans(1, 60)},
    {SW_CONFIG_KEY(transfer.timeout), BelowMeans(1, 10)},
    {SW_CONFIG_KEY(transfer.tls.ca_file)},
    {SW_CONFIG_KEY(transfer.tls.cert_file)},
    {SW_CONFIG_KEY(transfer.tls.key_file)},
    {SW_CONFIG_KEY(transfer.tls.server_name)},
    {SW_CONFIG_KEY(transfer.token), Secret()},
    {SW_CONFIG_KEY(transfer.token_file)},
    {SW_CONFIG_KEY(interval.cpu), BelowMeans(1, 60)},
    {SW_CONFIG_KEY(interval.net), BelowMeans(1, 60)},
    {SW_CONFIG_KEY(interval.mem), BelowMeans(1, 60)},
    {SW_CONFIG_KEY(interval.load), BelowMeans(1, 60)},
    {SW_CONFIG_KEY(interval.diskio), BelowMeans(1, 60)},
    {SW_CONFIG_KEY(interval.agent), BelowMeans(1, 60).AndSampler(10, "{} for its metrics and {} for its CPU samples")},
    {SW_CONFIG_KEY(log.logdir)},
    {SW_CONFIG_KEY(log.logprefix)},
    {SW_CONFIG_KEY(log.logsuffix)},
    {SW_CONFIG_KEY(log.logsize), BelowMeans(1, 50)},
    {SW_CONFIG_KEY(log.logtotalsize)},
    {SW_CONFIG_KEY(log.loglevel)},
    {SW_CONFIG_KEY(log.logretention), BelowMeans(3600, 3600).ReadWhen(LogCleanUpOn)},
    {SW_CONFIG_KEY(limit.cpu)},
    {SW_CONFIG_KEY(limit.memory)},
    {SW_CONFIG_KEY(collector.ifaceprefix)},
    {SW_CONFIG_KEY(collector.disabled)},
    {SW_CONFIG_KEY(collector.diskstats.deviceName)},
    {SW_CONFIG_KEY(collector.filesys.fileSystem)},
    {SW_CONFIG_KEY(collector.filesys.mountDevice)},
    {SW_CONFIG_KEY(collector.filesys.mountPoint)},
    {SW_CONFIG_KEY(http.enabled)},
    {SW_CONFIG_KEY(http.listen_port)},
    {SW_CONFIG_KEY(http.remote_admin)},
    {SW_CONFIG_KEY(package.size), BelowMeans(1, 1)},
    {SW_CONFIG_KEY(package.frequency), BelowMeans(1, 60)},
    {SW_CONFIG_KEY(package.queuelen), NonNegative()},
    {SW_CONFIG_KEY(resend.enabled)},
    {SW_CONFIG_KEY(resend.splittime)},
    {SW_CONFIG_KEY(resend.retentiontime)},
    {SW_CONFIG_KEY(resend.datadir)},
    {SW_CONFIG_KEY(resend.datadirgray)},
    // Its bounds are checked where it is used, which warns and takes the default.
    {SW_CONFIG_KEY(resend.max_mb)},
    {SW_CONFIG_KEY(resend.max_values_per_s), NonNegative()},
    {SW_CONFIG_KEY(klog.file)},
};

#undef SW_CONFIG_KEY

// Top-level sections unlike the rest: every other one must be in the file and
// is shown under its own name.
struct SectionRule {
  std::string_view name;
  std::string_view shown;  // empty: `name`
  bool optional = false;
};
inline constexpr SectionRule kSectionRules[] = {
    {"plugin", "Plugin"},  // the record gives this section no JSON name of its own
    {"klog", "", true},    // files written before the kernel-log setting existed keep working
};

// A whole-number key of the table that has a floor, found when the program is
// compiled: any other text does not compile.
class FlooredKey {
 public:
  consteval FlooredKey(const char* key) : field_(&Find(key)) {}  // NOLINT: implicit by design
  const Field& field() const { return *field_; }

 private:
  static consteval const Field& Find(std::string_view key) {
    for (const Field& f : kFields) {
      if (f.key == key && std::holds_alternative<At<int64_t>>(f.at) && f.rules.floor) return f;
    }
    throw "not a whole-number configuration key with a floor";
  }
  const Field* field_;
};

// The value readers use for `key`: the file's, or the floor's replacement.
int64_t Effective(const GlobalConfig& cfg, FlooredKey key);
// The same rule for a value of `key` handed on by the caller.
int64_t Effective(FlooredKey key, int64_t value);
// Effective on the current configuration; a replacement is also stored back,
// so the record (and /api/config) shows what runs. `sampler`: the sampler's
// own replacement where the key has one.
int64_t EffectiveStoredBack(FlooredKey key, bool sampler = false);

}  // namespace agent::config
