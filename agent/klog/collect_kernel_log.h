// The kernel-log follower task: waits for the rules, then follows the system
// log (klog.file) and records the rule matched by each new kernel line.
#pragma once

#include <stop_token>
#include <string>

namespace agent::klog {

// Runs on its own thread (named "klog") until `st` stops it; `dir` holds the
// position record "kernel.record" (empty: the logger's directory).
void CollectKernelLog(const std::string& dir, std::stop_token st = {});

}  // namespace agent::klog
