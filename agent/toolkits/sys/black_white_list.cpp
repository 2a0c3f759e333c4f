#include "agent/toolkits/sys/black_white_list.h"

#include <re2/re2.h>

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "corvane/log/log.h"

namespace agent::toolkits::sys {
namespace {

// Compiled patterns, kept across calls: the lists are matched every second for
// each device, and compiling costs far more than matching. The configuration
// can change on a reload, so the cache is cleared when it grows past any
// plausible list size.
constexpr std::size_t kMaxCached = 256;

class PatternCache {
 public:
  // Null when the pattern does not compile.
  std::shared_ptr<const re2::RE2> Get(const std::string& pattern) {
    {
      std::shared_lock lk(mu_);
      auto it = cache_.find(pattern);
      if (it != cache_.end()) return it->second;
    }
    RE2::Options opts;
    opts.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(pattern, opts);
    std::shared_ptr<const re2::RE2> stored;
    if (re->ok()) {
      stored = re;
    } else {
      corvane::log::ERRORF("[sys][CheckRegexpList] invalid pattern %s: %s\n", pattern, re->error());
    }
    std::unique_lock lk(mu_);
    if (cache_.size() >= kMaxCached) cache_.clear();
    cache_.emplace(pattern, stored);
    return stored;
  }

 private:
  std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const re2::RE2>, std::less<>> cache_;
};

PatternCache& Cache() {
  static PatternCache* cache = new PatternCache();
  return *cache;
}

}  // namespace

RegexpList::RegexpList(const std::vector<std::string>& patterns) {
  compiled_.reserve(patterns.size());
  for (const auto& pattern : patterns) {
    if (auto re = Cache().Get(pattern)) compiled_.push_back(std::move(re));
  }
}

bool RegexpList::Check(std::string_view text, bool white) const {
  const re2::StringPiece piece(text.data(), text.size());
  for (const auto& re : compiled_) {
    if (RE2::PartialMatch(piece, *re)) return white;
  }
  return !white;
}

bool CheckRegexpList(std::string_view text, const std::vector<std::string>& patterns, bool white) {
  for (const auto& pattern : patterns) {
    auto re = Cache().Get(pattern);
    if (re && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re)) return white;
  }
  return !white;
}

}  // namespace agent::toolkits::sys
