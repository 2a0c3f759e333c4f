/*
 * Turns a configuration file into the published configuration. LoadConfigFile reads, decodes and
 * validates it, TryLoadConfig prints the warnings and publishes the result, and LoadOrEnd ends the
 * process when that fails. ReloadConfig repeats the load for the stored path and then re-creates
 * the logger. Publishing comes last, so a failed load leaves the running configuration as it was.
 */
#include <cstdlib>

#include "agent/config/config.h"
#include "agent/config/config_check.h"
#include "agent/config/config_fields.h"
#include "agent/config/secret_files.h"
#include "agent/config/tls_files.h"
#include "common/base/fatal_exit.h"
#include "common/base/stderr_line.h"
#include "common/file/file.h"
#include "corvane/log/log.h"

namespace agent::config {

common::Result<GlobalConfig> LoadConfigFile(const std::string& path, std::vector<std::string>* warnings) {
  if (path.empty()) {
    return common::Status::Error("[ERROR][config][LoadConfig] use -c to specify configuration file");
  }
  if (!common::file::IsExist(path)) {
    return common::Status::Error("[ERROR][config][LoadConfig] config file: " + path +
                                 " is not existent. maybe you need `mv cfg.example.json cfg.json`");
  }
  // Stored before the file is read, so a later ReloadConfig tries this path even if reading or
  // decoding fails now.
  SetConfigFile(path);
  auto text = common::file::ToString(path);
  if (!text) {
    return common::Status::Error("[ERROR][config][LoadConfig] read config file: " + path + " fail: " + text.error());
  }
  std::vector<std::string> unknown;
  auto cfg = ParseConfig(*text, &unknown);
  if (!cfg) {
    return common::Status::Error("[ERROR][config][LoadConfig] parse config file: " + path + " fail: " + cfg.error());
  }
  // Noted before ApplyTokenFile can fill transfer.token; afterwards a token written in this file
  // could not be told from one read out of token_file.
  const bool holds_token = !cfg->transfer.token.empty();
  auto st = CheckConfig(*cfg);
  // Each step runs only if the one before succeeded, so st keeps the first error.
  if (st) st = ApplyTokenFile(*cfg);
  if (st) st = LoadTlsFiles(&*cfg);
  if (!st) {
    return common::Status::Error("[ERROR][config][LoadConfig] check config file: " + path + " fail: " + st.error());
  }
  if (warnings) {
    for (const auto& key : unknown) warnings->push_back("[WARN][config][LoadConfig] unknown key " + key);
    for (const auto& text : ReplacedSettings(*cfg)) warnings->push_back("[WARN][config][LoadConfig] " + text);
    for (const auto& text : ReadableSecretWarnings(*cfg, path, holds_token)) {
      warnings->push_back("[WARN][config][LoadConfig] " + text);
    }
  }
  return cfg;
}

common::Status TryLoadConfig(const std::string& path, bool announce, bool warn) {
  std::vector<std::string> warnings;
  auto cfg = LoadConfigFile(path, &warnings);
  if (!cfg) return common::Status::Error(cfg.error());
  if (warn) {
    for (const auto& w : warnings) common::Stderrln(w.c_str());
  }
  SetConfig(std::move(*cfg));
  if (announce) common::Stderrln("[INFO][config][LoadConfig] read config file:", path, "success");
  return {};
}

namespace {
void LoadOrEnd(const std::string& path, bool announce, bool warn) {
  if (auto st = TryLoadConfig(path, announce, warn); !st) {
    common::Stderrln(st.error().c_str());
    common::FatalExit(1);
  }
}
}  // namespace

// One flag drives both outputs: false silences the WARN lines as well as the success line, but not
// the error line.
void LoadConfig(const std::string& path, bool announce) { LoadOrEnd(path, announce, announce); }

void LoadConfigWarning(const std::string& path) { LoadOrEnd(path, false, true); }

common::Status ReloadConfig(bool end_on_failure) {
  if (end_on_failure) {
    // Returns only on success, since a failure ends the process inside the call.
    LoadConfig(ConfigFile(), true);
  } else if (auto st = TryLoadConfig(ConfigFile(), true, true); !st) {
    return st;
  }
  const auto cfg = Config();
  // Written before StartLogger, so this line still goes to the logger with its previous settings.
  corvane::log::INFOF("[http][router] reload config,set the loglevel to %s", cfg->log.loglevel);
  StartLogger(*cfg);
  return {};
}

void StartLogger(const GlobalConfig& cfg) {
  // The floor applies here too: a logsize of 0 reaches the logger as 50.
  corvane::log::InitLogger(cfg.log.logdir, cfg.log.logprefix, cfg.log.logsuffix, Effective(cfg, "log.logsize"),
                           cfg.log.loglevel, LogTotalSize(cfg));
}

}  // namespace agent::config
