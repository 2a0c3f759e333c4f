// Interim synchronous writer so other packages link while the rotating logger
// is being built; replaced by the asynchronous implementation.
#include <cstdio>
#include <mutex>

#include "corvane/log/log.h"

namespace corvane::log {
namespace {
std::mutex g_mu;
int g_level = kDebug;
}  // namespace

void InitLogger(const std::string&, const std::string&, const std::string&, int64_t, const std::string& level) {
  g_level = LevelFromString(level.empty() ? "DEBUG" : level);
}
void InitDefaultLogger() {}
void SetLogLevel(const std::string& level) { g_level = LevelFromString(level); }
int LevelFromString(std::string_view n) {
  if (n == "DEBUG" || n == "debug") return kDebug;
  if (n == "WARN" || n == "warn") return kWarn;
  if (n == "ERROR" || n == "error") return kError;
  return kInfo;
}
bool Enabled(Level level) { return level >= g_level; }
void Output(Level, std::string message) {
  std::lock_guard lk(g_mu);
  std::fputs(message.c_str(), stderr);
}
}  // namespace corvane::log
