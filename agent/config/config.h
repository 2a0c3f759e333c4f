// The configuration file: GlobalConfig with its sections, loading, and the
// current configuration published as an immutable snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/result.h"

namespace agent::config {

struct BlackWhiteList {
  std::vector<std::string> whitelist;
  std::vector<std::string> blacklist;
};

struct PluginConfig {
  std::string dir;
  std::string wget;
  // PEM certificates an https wget server must chain to; empty: the system's.
  std::string ca_file;
  // Local user plugin scripts run as; empty: the agent's own user.
  std::string user;
};

// The PEM texts of a tier's TLS files, read when the configuration is loaded
// (tls_files.h) so that no call reads a file.
struct TlsPem {
  std::string ca;
  std::string cert;
  std::string key;  // a secret: never logged or shown
};

// TLS to one server tier; all four settings empty means plain text.
struct TlsConfig {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  // The name the server's certificate must carry; empty: the address dialled.
  std::string server_name;
  // Not a setting: the files' contents, filled by LoadTlsFiles.
  std::shared_ptr<const TlsPem> pem;
};

struct HeartbeatConfig {
  std::string addr;
  std::string ns;
  bool enabled = false;
  int64_t interval = 0;
  int64_t timeout = 0;
  int64_t alive_interval = 0;
  // Seconds between two requests for plugins, watch lists and kernel-log rules.
  int64_t conf_interval = 0;
  TlsConfig tls;
};

struct TransferConfig {
  std::string addr;
  std::string ns;
  std::string gray;
  bool enabled = false;
  int64_t interval = 0;
  int64_t timeout = 0;
  TlsConfig tls;
  // Access token the transfer tier expects in every request; never logged.
  // Replaced at load by the contents of token_file when that is set.
  std::string token;
  std::string token_file;
};

struct IntervalConfig {
  int64_t cpu = 0;
  int64_t net = 0;
  int64_t mem = 0;
  int64_t load = 0;
  int64_t diskio = 0;
  int64_t agent = 0;
};

struct LogConfig {
  std::string logdir;
  std::string logprefix;
  std::string logsuffix;
  int64_t logsize = 0;
  int64_t logtotalsize = 0;
  std::string loglevel;
  int64_t logretention = 0;
};

struct LimitConfig {
  double cpu = 0;
  int32_t memory = 0;
};

struct DiskStatsFilter {
  BlackWhiteList deviceName;
};

struct FileSysFilter {
  BlackWhiteList fileSystem;
  BlackWhiteList mountDevice;
  BlackWhiteList mountPoint;
};

struct CollectorConfig {
  std::vector<std::string> ifaceprefix;
  // Collector names ("CpuMetrics") left out of the collector table.
  std::vector<std::string> disabled;
  DiskStatsFilter diskstats;
  FileSysFilter filesys;
};

struct HttpConfig {
  bool enabled = false;
  int64_t listen_port = 0;
  // Lets peers off loopback use the routes that change the agent or send with
  // its credentials; off unless the file turns it on.
  bool remote_admin = false;
};

struct PackageConfig {
  int64_t size = 0;
  int64_t frequency = 0;
  int64_t queuelen = 0;
};

inline constexpr double kDefaultResendMaxMb = 1024;
// About twice what a host with the default rows collects (a few hundred
// values a minute): a fleet's recovery load stays within about three times
// its steady load (docs/configuration.md).
inline constexpr int64_t kDefaultResendMaxValuesPerS = 10;

struct ResenderConfig {
  bool enabled = false;
  int64_t splittime = 0;
  int64_t retentiontime = 0;
  std::string datadir;
  std::string datadirgray;
  // MiB per resend directory; 0 = no bound. Bad values are reported where it
  // is used, which then takes the default.
  double max_mb = kDefaultResendMaxMb;
  // Values a second each resend reader sends at most; 0 = no bound.
  int64_t max_values_per_s = kDefaultResendMaxValuesPerS;
};

// The followed system log. "/dev/kmsg" reads the kernel's record stream
// instead of a text file.
struct KlogConfig {
  std::string file = "/var/log/messages";
};

struct GlobalConfig {
  std::string ip;
  std::string zk;
  // "scheme:credential" added to every ZooKeeper session; empty: none.
  std::string zk_auth;
  PluginConfig plugin;
  HeartbeatConfig heartbeat;
  TransferConfig transfer;
  IntervalConfig interval;
  LogConfig log;
  LimitConfig limit;
  CollectorConfig collector;
  HttpConfig http;
  PackageConfig package;
  ResenderConfig resend;
  KlogConfig klog;  // optional section
};

using ConfigPtr = std::shared_ptr<const GlobalConfig>;

// Decodes a configuration text by the agent's JSON rules; the error names the
// offending section or key. Every top-level section must be present. Keys that
// match no setting are ignored; with `unknown_keys` their paths are listed.
common::Result<GlobalConfig> ParseConfig(std::string_view json_text, std::vector<std::string>* unknown_keys = nullptr);

// Loads `path` and makes it current; on any failure writes the error line to
// standard error and ends the process with status 1. With `announce` the WARN
// lines and the success line go to standard error (the one-shot push is silent).
void LoadConfig(const std::string& path, bool announce);
// LoadConfig without the end: a failure leaves the current configuration in
// place and returns the line LoadConfig would write. `warn` writes the WARN
// lines for unknown keys and replaced values to standard error.
common::Status TryLoadConfig(const std::string& path, bool announce, bool warn);
// LoadConfig for the command-line tools: the WARN lines without the success line.
void LoadConfigWarning(const std::string& path);

// Loads ConfigFile() again and re-creates the logger with its log settings.
// With `end_on_failure` a file that no longer loads ends the process as at
// start-up; without, the running configuration stays and the error returns.
common::Status ReloadConfig(bool end_on_failure);
// (Re-)creates the logger with the log settings of `cfg`.
void StartLogger(const GlobalConfig& cfg);

// LoadConfig short of publishing: checks, reads, decodes and validates `path`
// (CheckConfig) and reads transfer.token_file into transfer.token, setting
// ConfigFile once the file is known to exist. The error is the whole line that
// LoadConfig writes before ending the process. With `warnings`, the WARN lines
// for unknown keys, replaced values and secrets others can read are appended.
common::Result<GlobalConfig> LoadConfigFile(const std::string& path, std::vector<std::string>* warnings = nullptr);

// Finds the host address (a private SSH listen address, else the local side
// of a connection to a ZooKeeper server) and stores it in `ip` of the current
// configuration; ends the process with status 1 when none is found. With
// `announce` the success line goes to standard error, else to the logger.
void InitLocalIp(bool announce);

// The current configuration (never null after a successful LoadConfig; an
// all-empty GlobalConfig before).
ConfigPtr Config();
// Publishes `cfg` as the current configuration.
void SetConfig(GlobalConfig cfg);
// Copies the current configuration, lets `mutate` change the copy and publishes
// it; concurrent writers are serialised.
void UpdateConfig(const std::function<void(GlobalConfig&)>& mutate);
// Path given to the last LoadConfig.
std::string ConfigFile();
void SetConfigFile(const std::string& path);

}  // namespace agent::config
