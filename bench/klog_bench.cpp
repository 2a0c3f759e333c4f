// BM_KlogParseMatchVsPcre2: kernel lines through analysisKlogString +
// errorKeywordMatch with 50 rules, beside bare pcre2_match of the same lines
// against the same compiled expressions (first match wins in both), timed
// part by part in one run. Counters: lines per second of each and the ratio
// agent / bare (target >= 0.5).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/klog/klog_conf.h"
#include "agent/klog/klog_match.h"
#include "agent/klog/klog_line.h"
#include "corvane/log/log.h"

namespace {

// Times two routes over one fixed data set. The rule list built here is installed in the klog
// module, and its compiled form is read back, so both routes run the same expressions. In each
// iteration every generated line first goes through the parser and the keyword matcher, then
// through a plain loop over the compiled rules. Hit totals from both passes are compared at the
// end, since the timings are only comparable if both found the same number of matches.
std::vector<agent::klog::KlogConf> FiftyRules() {
  const char* exprs[] = {
      "EXT4-fs error", "I/O error", "Out of memory", "soft lockup", "hung_task_timeout_secs",
      "segfault at [0-9a-f]+", "Call Trace", "BUG: unable to handle", "NMI watchdog", "Machine check|MCE",
      "nfs: server \\S+ not responding", "Link is Down", "task \\w+:\\d+ blocked for more than \\d+ seconds",
      "Buffer I/O error on dev", "XFS \\(\\w+\\): Corruption", "journal commit I/O error", "EDAC .* UE",
      "Hardware Error", "kernel BUG at", "general protection fault", "invalid opcode", "Kernel panic",
      "watchdog: BUG: soft lockup", "rcu_sched self-detected stall", "page allocation failure",
      "oom-kill:constraint=", "Memory cgroup out of memory", "blk_update_request: critical medium error",
      "sd \\d+:\\d+:\\d+:\\d+: \\[sd\\w+\\] tag#\\d+ FAILED", "ata\\d+: hard resetting link", "SError:",
      "mlx5_core .* ERR", "bond\\d+: link status definitely down", "igb .* Detected Tx Unit Hang",
      "ixgbe .* Fake Tx hang", "TCP: out of memory", "nf_conntrack: table full", "neighbour table overflow",
      "possible SYN flooding", "CPU\\d+: Core temperature above threshold", "thermal_sys", "clocksource .* unstable",
      "EXT4-fs warning .* ext4_dx_add_entry", "btrfs: .* csum failed", "md/raid\\d+:.*Disk failure",
      "megaraid_sas .* FW in FAULT state", "nvme nvme\\d+: I/O \\d+ QID \\d+ timeout", "ACPI Error",
      "systemd-journald.* Under memory pressure", "audit: backlog limit exceeded",
  };
  std::vector<agent::klog::KlogConf> rules;
  int64_t id = 1;
  // The comma operator makes the increment run after the push, so both uses of id in one rule
  // agree: the first is 1 with "r1", the last 50 with "r50".
  for (const char* e : exprs) rules.push_back({id, e, "", "r" + std::to_string(id)}), ++id;
  return rules;
}

// Builds 2000 lines by cycling through ten messages, 200 copies of each. The "EXT4-fs error"
// message matches the first rule, while "Possible SYN flooding" differs from its rule in the case
// of the P, so it matches only if case is ignored.
std::vector<std::string> Lines() {
  const char* messages[] = {
      "e1000e 0000:00:19.0 eth0: 10/100 speed: disabling TSO",
      "IPv6: ADDRCONF(NETDEV_CHANGE): eth0: link becomes ready",
      "audit: type=1400 audit(1700000000.123:456): apparmor=\"STATUS\" operation=\"profile_load\"",
      "usb 1-1: new high-speed USB device number 2 using xhci_hcd",
      "EXT4-fs (sda1): mounted filesystem with ordered data mode. Opts: (null)",
      "device veth1234 entered promiscuous mode",
      "docker0: port 1(veth1234) entered forwarding state",
      "TCP: request_sock_TCP: Possible SYN flooding on port 80. Sending cookies.",
      "EXT4-fs error (device sda1): ext4_find_entry:1455: inode #2: comm ls: reading directory lblock 0",
      "perf: interrupt took too long (2503 > 2500), lowering kernel.perf_event_max_sample_rate to 79800",
  };
  std::vector<std::string> out;
  // In time order, as a system log is: a few lines per second.
  for (int i = 0; i < 2000; ++i) {
    // Seconds since midnight, four lines to each: i = 0 gives 10:00:00 and i = 1999 gives 36499,
    // printed as 10:08:19.
    const int second = 36000 + i / 4;
    char head[80];
    std::snprintf(head, sizeof head, "Jun %2d %02d:%02d:%02d web-042 kernel: [%d.%06d] ", 3, second / 3600,
                  second / 60 % 60, second % 60, 1000 + i / 4, (i * 7919) % 1000000);
    out.push_back(std::string(head) + messages[i % 10]);
  }
  return out;
}

void BM_KlogParseMatchVsPcre2(benchmark::State& state) {
  corvane::log::SetLogLevel("ERROR");
  agent::klog::SetKlogConfItems(FiftyRules());
  // Must come after SetKlogConfItems, or the bare loop would not see these fifty rules.
  const auto compiled = agent::klog::CurrentKlogRules();
  const std::vector<std::string> lines = Lines();
  // One offset pair is enough for every rule because only match or no match is wanted, so a single
  // block is reused throughout.
  pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
  using Clock = std::chrono::steady_clock;
  double agent_s = 0, bare_s = 0;
  int64_t agent_hits = 0, bare_hits = 0, n = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const std::string& line : lines) {
      auto info = agent::klog::analysisKlogString(line);
      // A line that fails to parse counts as no hit, which would show up as a difference in the
      // totals below.
      if (info && agent::klog::errorKeywordMatch(info->message).first) ++agent_hits;
    }
    const auto t1 = Clock::now();
    for (const std::string& line : lines) {
      for (const auto& rule : compiled->rules()) {
        // The whole line is searched here, header included, whereas the agent side searches only
        // the parsed message. Zero also counts as a match: PCRE2 returns it when the pattern has
        // more groups than the offset block holds. Negative results cover both no match and
        // errors.
        if (pcre2_match(rule.code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, md, nullptr) >= 0) {
          ++bare_hits;
          // Stopping at the first hit keeps the count at one per line; a line without a match
          // tries all the rules.
          break;
        }
      }
    }
    const auto t2 = Clock::now();
    agent_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    n += static_cast<int64_t>(lines.size());
  }
  pcre2_match_data_free(md);
  // Compares totals only, so differences on single lines that cancel out would pass.
  if (agent_hits != bare_hits) state.SkipWithError("the two sides disagree on matches");
  state.counters["agent_lines_per_s"] = static_cast<double>(n) / agent_s;
  state.counters["pcre2_lines_per_s"] = static_cast<double>(n) / bare_s;
  // Both sides handled the same n lines, so the speed ratio reduces to inverted times: 3 s bare
  // against 4 s agent gives 0.75.
  state.counters["ratio"] = bare_s / agent_s;
  state.counters["matched_share"] = static_cast<double>(agent_hits) / static_cast<double>(n);
}
// Real time covers both passes, so the three-second minimum is shared between them.
BENCHMARK(BM_KlogParseMatchVsPcre2)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
