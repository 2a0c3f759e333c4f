/*
 * Deletes old log files in two steps per pass, first by age and then by number. A pass takes one
 * configuration snapshot, lists the log directory and removes the files with the log prefix whose
 * modification time is past the retention. Survivors with a long enough stem are ranked by the
 * date and index in their names, and the lowest ranks beyond the budget are removed. Failures are
 * logged and the next pass starts afresh from the directory, so no state is carried over.
 */
#include "agent/cron/clean_log.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/config.h"
#include "agent/config/config_fields.h"
#include "common/base/clock.h"
#include "corvane/log/log.h"
#include "corvane/log/repeat_limiter.h"

namespace agent::cron {
namespace {

constexpr std::chrono::seconds kPassPeriod{600};
// Names shorter than this before their first "." are not rotated log files.
constexpr std::size_t kMinCountedStem = 13;
constexpr std::size_t kDateDigits = 8;

// Where a counted file stands among the rotated files: newer date first, then
// higher rotation index (the index keeps counting across a new day).
struct Rank {
  bool readable = false;
  int64_t date = 0;
  uint64_t index = 0;
  std::string name;
};

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads date and index from prefix + YYYYMMDD + index (+ suffix); a name that
// does not follow that layout stays unreadable and ranks oldest.
Rank ReadRank(const std::string& name, std::size_t prefix_len) {
  Rank r;
  r.name = name;
  // `name` must be at least `prefix_len` long or substr throws; cleanLog has matched the prefix by
  // then. With a 5-character prefix, a stem of 15 leaves 10 characters: 8 for the date and 2 for
  // the index.
  std::string_view rest = std::string_view(name).substr(prefix_len);
  rest = rest.substr(0, rest.find('.'));
  if (rest.size() <= kDateDigits) return r;
  std::string_view date = rest.substr(0, kDateDigits);
  std::string_view index = rest.substr(kDateDigits);
  // The limit of 18 digits keeps the index within 64 bits, so the conversion below cannot throw
  // for range.
  if (!AllDigits(date) || !AllDigits(index) || index.size() > 18) return r;
  r.readable = true;
  r.date = std::stoll(std::string(date));
  r.index = std::stoull(std::string(index));
  return r;
}

// Strict order for std::sort. The index compares as a number, so 10 ranks above 9, which text
// order would reverse. Unreadable ranks share date 0 and index 0, so among them the name decides.
bool Newer(const Rank& a, const Rank& b) {
  if (a.readable != b.readable) return a.readable;
  if (a.date != b.date) return a.date > b.date;
  if (a.index != b.index) return a.index > b.index;
  return a.name > b.name;
}

void RemoveLog(const std::string& path) {
  if (std::remove(path.c_str()) != 0) {
    corvane::log::ERRORF("[cron][CleanLog] remove log %s failed: %s", path,
                         "remove " + path + ": " + std::strerror(errno));
    return;
  }
  corvane::log::INFOF("[cron][CleanLog] remove log %s success", path);
}

common::Result<std::vector<std::string>> ListSorted(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return common::Status::Error("open " + dir + ": " + std::strerror(errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Works on the text of the path: "." and ".." are folded without following symbolic links.
// "/var/log/../run/" becomes "/var/run", while "/" keeps its slash.
common::Result<std::string> Absolute(const std::string& dir) {
  std::filesystem::path p(dir);
  if (p.is_relative()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return common::Status::Error(ec.message());
    p = cwd / p;
  }
  std::string out = p.lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

void CleanLog(std::stop_token st) {
  const corvane::log::TaskRepeatLimit quiet_repeats;
  while (!st.stop_requested()) {
    cleanLog();
    if (!common::SleepFor(kPassPeriod, st)) return;
  }
}

void cleanLog() {
  const config::ConfigPtr cfg = config::Config();
  const config::LogConfig& log = cfg->log;
  // An empty prefix would match every name in the directory, so the pass ends before anything can
  // be deleted.
  if (log.logprefix.empty()) return;

  const int64_t retention = config::EffectiveStoredBack("log.logretention");

  auto dir = Absolute(log.logdir);
  if (!dir) {
    corvane::log::ERROR("[cron][CleanLog] can not get absolute path of log", dir.error());
    return;
  }
  auto names = ListSorted(*dir);
  if (!names) {
    corvane::log::ERROR("[cron][CleanLog] read log dir failed:", names.error());
    return;
  }

  // Number of full files that fit the total; integer division drops the remainder, so 1000 over
  // 300 gives 3.
  const int64_t budget = log.logtotalsize / config::Effective(*cfg, "log.logsize");
  const common::SysTime oldest_kept = common::Now() - std::chrono::seconds(retention);

  std::vector<Rank> counted;
  for (const std::string& name : *names) {
    if (name.rfind(log.logprefix, 0) != 0) continue;
    const std::string path = *dir + "/" + name;
    struct stat st;
    // lstat judges a symbolic link by its own time, not its target's. A file that vanished since
    // the listing is skipped here too.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const common::SysTime mtime{std::chrono::duration_cast<common::SysTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))};
    // A file past the limit is not counted against the budget, even when its removal fails.
    if (mtime < oldest_kept) {
      RemoveLog(path);
      continue;
    }
    std::string_view stem = name;
    stem = stem.substr(0, stem.find('.'));
    // Files with shorter stems can go only by age. The stem includes the prefix: 5 characters and
    // a bare 8-digit date make 13, so the file is counted, but it ranks oldest for want of an
    // index.
    if (stem.size() >= kMinCountedStem) counted.push_back(ReadRank(name, log.logprefix.size()));
  }

  // With a budget of 3, a fourth file passes this test but `keep` is 4, so removal starts with the
  // fifth. A negative budget keeps none.
  if (static_cast<int64_t>(counted.size()) <= budget) return;
  // The newest budget + 1 stay: the file being written beside a full budget.
  const auto keep = static_cast<std::size_t>(std::max<int64_t>(budget, -1) + 1);
  std::sort(counted.begin(), counted.end(), Newer);
  for (std::size_t i = keep; i < counted.size(); ++i) RemoveLog(*dir + "/" + counted[i].name);
}

}  // namespace agent::cron
