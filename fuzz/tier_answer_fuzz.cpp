// Answers of the heartbeat tier on arbitrary bytes: the first byte picks the
// message. Kernel-log rules are installed and compiled like a real answer and
// run over a kernel line and their own texts; plugin script names that pass
// the check never leave the plugin directory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/klog/klog_conf.h"
#include "agent/klog/klog_match.h"
#include "agent/plugins/script_name.h"
#include "fuzz/quiet_log.h"
#include "skywatch3.pb.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const void* body = data + 1;
  const int len = static_cast<int>(size - 1);
  if (data[0] % 2 == 0) {
    skywatch3::KernelLogConfResponse answer;
    if (!answer.ParseFromArray(body, len)) return 0;
    if (agent::klog::UpdateKlogConfCache(answer) == 0) return 0;
    (void)agent::klog::errorKeywordMatch("EXT4-fs error (device sdb1): ext4_find_entry:1455: inode #2");
    // A hit names one of the rules just installed; that name may be empty,
    // as the empty expression matches every line.
    const auto& rules = answer.klogconfs();
    for (const auto& rule : rules) {
      const auto got = agent::klog::errorKeywordMatch(rule.content());
      if (got.first &&
          std::none_of(rules.begin(), rules.end(), [&](const auto& r) { return r.name() == got.second; })) {
        std::abort();
      }
    }
    return 0;
  }
  skywatch3::AgentPluginsResponse answer;
  if (!answer.ParseFromArray(body, len)) return 0;
  for (const auto& item : answer.items()) {
    const std::string_view name = item.scriptname();
    if (agent::plugins::CheckScriptName(name) &&
        (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos || name.empty())) {
      std::abort();
    }
  }
  return 0;
}
