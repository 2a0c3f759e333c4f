// Kernel-log rules compiled once per rule list, and the first-rule-wins match.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/klog/klog_conf.h"

struct pcre2_real_code_8;

namespace agent::klog {

// The rules of one rule list, compiled. A rule that does not compile keeps
// its place with no code and never matches (logged once, when compiled).
class CompiledKlogRules {
 public:
  struct Rule {
    std::string name;
    pcre2_real_code_8* code = nullptr;
    mutable std::atomic<bool> failure_logged{false};
  };

  CompiledKlogRules(const std::vector<KlogConf>& items, uint64_t generation);
  ~CompiledKlogRules();
  CompiledKlogRules(const CompiledKlogRules&) = delete;
  CompiledKlogRules& operator=(const CompiledKlogRules&) = delete;

  // The first rule that finds a match anywhere in `subject`, or nullptr. A
  // rule that runs into the match limits counts as no match (logged once).
  const Rule* FirstMatch(std::string_view subject) const;

  uint64_t generation() const { return generation_; }
  const std::vector<Rule>& rules() const { return rules_; }

  // Options the rules are compiled with, for a reference compiled alike.
  static uint32_t CompileOptions();

 private:
  uint64_t generation_;
  std::vector<Rule> rules_;
};

// The compiled form of the current rule list, compiled again only after the
// list was replaced.
std::shared_ptr<const CompiledKlogRules> CurrentKlogRules();

// (true, rule name) for the first rule of the current list that matches
// `message`; (false, "") when none does or the list is empty (logged).
std::pair<bool, std::string> errorKeywordMatch(std::string_view message);

}  // namespace agent::klog
