#define PCRE2_CODE_UNIT_WIDTH 8
#include "agent/klog/klog_match.h"

#include <pcre2.h>

#include <mutex>
#include <shared_mutex>

#include "corvane/log/log.h"

namespace agent::klog {
namespace {

// Bounds on the work one rule may do on one line: a backtracking blow-up
// stops here instead of holding the follower for minutes.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKiB = 20 * 1024;

std::string ErrorText(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buf);
}

pcre2_match_context* MatchContext() {
  static pcre2_match_context* ctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kMatchLimit);
    pcre2_set_depth_limit(c, kDepthLimit);
    pcre2_set_heap_limit(c, kHeapLimitKiB);
    return c;
  }();
  return ctx;
}

// One ovector pair is enough: only whether a rule matches is asked.
pcre2_match_data* ThreadMatchData() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

}  // namespace

uint32_t CompiledKlogRules::CompileOptions() {
  // Unicode like the rules' own syntax; lines that are not valid UTF-8 are
  // still searched, their bad bytes matching nothing. \uXXXX as in that syntax.
  return PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX;
}

CompiledKlogRules::CompiledKlogRules(const std::vector<KlogConf>& items, uint64_t generation)
    : generation_(generation), rules_(items.size()) {
  for (size_t i = 0; i < items.size(); ++i) {
    Rule& rule = rules_[i];
    rule.name = items[i].Name;
    int err = 0;
    PCRE2_SIZE offset = 0;
    rule.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rule.name.data()), rule.name.size(), CompileOptions(), &err,
                              &offset, nullptr);
    if (!rule.code) {
      corvane::log::ERRORF("[sys][errorKeywordMatch] rule %s does not compile: %s at offset %d, it never matches",
                           rule.name, ErrorText(err), offset);
      continue;
    }
    // Without JIT (not built for this CPU) the interpreter does the same work.
    (void)pcre2_jit_compile(rule.code, PCRE2_JIT_COMPLETE);
  }
}

CompiledKlogRules::~CompiledKlogRules() {
  for (Rule& rule : rules_) pcre2_code_free(rule.code);
}

const CompiledKlogRules::Rule* CompiledKlogRules::FirstMatch(std::string_view subject) const {
  pcre2_match_data* md = ThreadMatchData();
  for (const Rule& rule : rules_) {
    if (!rule.code) continue;
    const int rc =
        pcre2_match(rule.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md, MatchContext());
    if (rc >= 0) return &rule;
    if (rc == PCRE2_ERROR_NOMATCH) continue;
    if (!rule.failure_logged.exchange(true)) {
      corvane::log::ERRORF("[sys][errorKeywordMatch] rule %s gave up on a line (%s), counted as no match", rule.name,
                           ErrorText(rc));
    }
  }
  return nullptr;
}

std::shared_ptr<const CompiledKlogRules> CurrentKlogRules() {
  static std::mutex mu;
  static std::shared_ptr<const CompiledKlogRules> current;
  auto& cache = KlogConfPointer();
  std::shared_lock read(cache.mu);
  std::lock_guard lock(mu);
  if (!current || current->generation() != cache.generation) {
    current = std::make_shared<const CompiledKlogRules>(cache.items, cache.generation);
  }
  return current;
}

std::pair<bool, std::string> errorKeywordMatch(std::string_view message) {
  const auto rules = CurrentKlogRules();
  if (rules->rules().empty()) {
    corvane::log::ERROR("[sys][errorKeywordMatch]klog conf pointer.items = nil!");
    return {false, ""};
  }
  if (const auto* rule = rules->FirstMatch(message)) return {true, rule->name};
  return {false, ""};
}

}  // namespace agent::klog
