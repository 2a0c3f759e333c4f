/*
 * Checks the way from a kernel log line to a reported metric: rules go into a process-wide list, a
 * message is tried against them in order, matched names pile up in a shared collector, and a
 * report turns them into tagged values and empties the list. The last two tests run the whole
 * follower on a thread over a temporary log file, and also check the time record that lets a
 * restart skip older lines. Rules, match list, configuration, clock and KlogConfInited are global,
 * so the follower tests set them before the thread starts and reset them after it has ended.
 */
#include "agent/klog/kernel_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/config.h"
#include "agent/klog/collect_kernel_log.h"
#include "agent/klog/klog_conf.h"
#include "agent/klog/klog_match.h"
#include "common/base/clock.h"
#include "corvane/log/logger.h"
#include "skywatch3.pb.h"
#include "tests/support/count_of.h"
#include "tests/support/local_time.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace agent::klog {
namespace {

// Ids count up from 1, and the list keeps the order given, which decides which rule wins. The name
// doubles as the expression to search for; the short name is what ends up in the tag.
std::vector<KlogConf> Rules(const std::vector<std::pair<std::string, std::string>>& name_and_short) {
  std::vector<KlogConf> out;
  int64_t id = 1;
  for (const auto& [name, short_name] : name_and_short) out.push_back({id++, name, "", short_name});
  return out;
}

// The rules and the match list outlive a single test, so each test starts with an emptied
// collector and leaves no rules behind for the next one.
class KernelLogTest : public ::testing::Test {
 protected:
  void SetUp() override { InitKernelLogCollector(); }
  void TearDown() override {
    SetKlogConfItems({});
    InitKernelLogCollector();
  }
};

TEST_F(KernelLogTest, FirstMatchingRuleWins) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> rules;
    std::string message;
    bool matched;
    // The expression text of the rule expected to win, not its short name. An empty name does not
    // by itself mean no match, since the empty expression matches under that name, so both fields
    // are checked.
    std::string name;
  };
  // The forty a's can be shared out among repeats of the group in a huge number of ways, and the !
  // near the end defeats them all, so an unlimited search would try each one. The rule has to give
  // up, and the tail rule after it must still get its turn.
  const std::string catastrophic = "^(\\w+\\s?)*$";
  const Case cases[] = {
      {{{"error", "e"}, {"EXT4-fs error", "ext4"}}, "EXT4-fs error (device sda1)", true, "error"},
      {{{"EXT4-fs error", "ext4"}, {"error", "e"}}, "EXT4-fs error (device sda1)", true, "EXT4-fs error"},
      {{{"Out of memory", "oom"}, {"I/O error", "io"}}, "blk_update_request: I/O error, dev sda", true, "I/O error"},
      {{{"Out of memory", "oom"}}, "all quiet", false, ""},
      // A rule that does not compile never matches; the next one still does.
      {{{"(unclosed", "bad"}, {"disk", "d"}}, "disk failure", true, "disk"},
      {{{"[z-a]", "bad"}}, "z-a", false, ""},
      // The empty expression matches every line, under its empty name.
      {{{"", "all"}}, "any line", true, ""},
      // The rules' own syntax: \d, case-insensitive group, \u escape.
      {{{"(?i)segfault at \\d+", "sf"}}, "java[42]: SEGFAULT at 7f", true, "(?i)segfault at \\d+"},
      {{{"\\u0041BC", "u"}}, "xABCx", true, "\\u0041BC"},
      // Not UTF-8: still searched.
      {{{"disk", "d"}}, "\xff\xfe disk \xc3", true, "disk"},
      // Backtracking blow-up: stopped by the match limits, counted as no match.
      {{{catastrophic, "slow"}, {"tail", "t"}},
       std::string(40, 'a') + " aaaa aaaa aaaaaa aaaaa aaaaaa!tail",
       true,
       "tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SetKlogConfItems(Rules(c.rules));
    const auto started = std::chrono::steady_clock::now();
    auto [matched, name] = errorKeywordMatch(c.message);
    // The bound is there for the backtracking case, which without match limits would run far
    // beyond two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(matched, c.matched);
    EXPECT_EQ(name, c.name);
  }
}

TEST_F(KernelLogTest, RulesCompiledOncePerListAndFailuresLogged) {
  testsupport::LogCapture log;
  // Neither rule can match the lines below. The first does not compile; in the second, either
  // branch can take each a, so sixty of them before a ! leave 2^60 paths to a search that must
  // fail.
  SetKlogConfItems(Rules({{"(unclosed", "bad"}, {"^(a|a)*$", "slow"}}));
  const auto first = CurrentKlogRules();
  EXPECT_FALSE(errorKeywordMatch("x").first);
  EXPECT_FALSE(errorKeywordMatch(std::string(60, 'a') + "!").first);
  EXPECT_EQ(CurrentKlogRules(), first);  // same compiled list for every line
  SetKlogConfItems(Rules({{"x", "x"}}));
  EXPECT_NE(CurrentKlogRules(), first);
  EXPECT_TRUE(errorKeywordMatch("x").first);
  EXPECT_TRUE(log.Contains("rule (unclosed does not compile"));
  EXPECT_TRUE(log.Contains("rule ^(a|a)*$ gave up on a line"));
}

TEST_F(KernelLogTest, EmptyRuleListMatchesNothing) {
  testsupport::LogCapture log;
  SetKlogConfItems({});
  EXPECT_EQ(errorKeywordMatch("anything"), std::make_pair(false, std::string()));
  EXPECT_TRUE(log.Contains("[sys][errorKeywordMatch]klog conf pointer.items = nil!"));
}

// Keeps the order of the result, so callers can compare order as well as content. The result must
// hold a value, because it is dereferenced at once. A wrong metric name is reported without
// cutting the list short.
std::vector<std::pair<std::string, double>> TagsAndValues(const model::CollectResult& got) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& v : *got) {
    EXPECT_EQ(v->Metric, "sys.host.kernel.log");
    out.emplace_back(v->Tags, v->Value);
  }
  return out;
}

TEST_F(KernelLogTest, CollectorReportsEachMatchAndEmptiesTheList) {
  using TV = std::vector<std::pair<std::string, double>>;
  SetKlogConfItems({});
  RecordKernelLogMatch("stale");
  auto none = KernelLog();  // no rules: nothing reported, list still emptied
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(KernelLogCollector().Items.empty());

  SetKlogConfItems(Rules({{"EXT4-fs error", "ext4"}, {"Out of memory", "oom"}, {"I/O error", "io"}}));
  RecordKernelLogMatch("I/O error");
  RecordKernelLogMatch("EXT4-fs error");
  RecordKernelLogMatch("I/O error");
  RecordKernelLogMatch("gone rule");
  // The output follows the order of the rules, not of the matches. Each match gives its own entry
  // of 1, hence two for type=io; a rule without a match gives one entry of 0, and a name that
  // belongs to no rule is dropped.
  EXPECT_EQ(TagsAndValues(KernelLog()), (TV{{"type=ext4", 1}, {"type=oom", 0}, {"type=io", 1}, {"type=io", 1}}));
  // The previous report emptied the list, so each rule is back to a single 0.
  EXPECT_EQ(TagsAndValues(KernelLog()), (TV{{"type=ext4", 0}, {"type=oom", 0}, {"type=io", 0}}));
}

// A ShortName is reported as the tag value "type=<ShortName>": what would add
// a tag or break the text is replaced when the rules are loaded, with one
// WARN per rule changed and nothing per report.
TEST_F(KernelLogTest, ShortNamesAreMadeTagSafeWhenLoaded) {
  struct Case {
    std::string short_name;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {"ext4", "type=ext4"},
      {"x,a=b", "type=x_a_b"},
      {"two words", "type=two_words"},
      {"line\nfeed\ttab\x7f", "type=line_feed_tab_"},
      {"\x1b[31mred", "type=_[31mred"},
      {"d\xc3\xadsk", "type=d\xc3\xadsk"},  // UTF-8 stays
      {"", "type="},
  };
  skywatch3::KernelLogConfResponse answer;
  for (size_t i = 0; i < cases.size(); ++i) {
    auto* rule = answer.add_klogconfs();
    // The id equals the index, so "rule 4" in the log check below is the case with the escape
    // character.
    rule->set_id(static_cast<int64_t>(i));
    rule->set_name("rule" + std::to_string(i));
    rule->set_shortname(cases[i].short_name);
  }
  testsupport::LogCapture log;
  ASSERT_EQ(UpdateKlogConfCache(answer), static_cast<int>(cases.size()));
  // Reporting twice shows that the warnings belong to loading: one per report would push the count
  // past four.
  for (int pass = 0; pass < 2; ++pass) {
    const auto got = TagsAndValues(KernelLog());
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i].first, cases[i].tag) << i;
  }
  corvane::log::Glogger()->Flush();
  ASSERT_TRUE(log.Contains("rule 4 short name \"\\u001b[31mred\" reported as _[31mred"));
  const std::string text = log.Text();
  const size_t warns = testsupport::CountOf(text, "[WARN]");
  // Cases 1 to 4 have names that change; ext4, the UTF-8 name and the empty one load silently. The
  // count covers all captured text, so an unrelated warning would fail it too.
  EXPECT_EQ(warns, 4u);
}

// Takes year, month, day, hour, minute and second, and gives the seconds count used by both the
// clock and the record.
constexpr auto Local = testsupport::LocalUnix;

// Runs the collector for as long as the object lives. Its destruction requests a stop and joins
// the thread, so after the enclosing block nothing writes to the match list or the record any
// more.
class FollowerRun {
 public:
  explicit FollowerRun(const std::string& dir) {
    // The directory is copied into the lambda, because the string passed in may be a temporary
    // that is gone while the thread still runs.
    thread_ = std::jthread([dir](std::stop_token st) { CollectKernelLog(dir, st); });
  }
  // The match list once it holds `n` names (at most 5 s), or what it holds then.
  std::vector<std::string> Await(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      {
        // The lock covers both the size check and the copy returned, and is released before the
        // sleep so that a thread adding matches is not held off.
        std::shared_lock lock(KernelLogCollector().mu);
        if (KernelLogCollector().Items.size() >= n || std::chrono::steady_clock::now() > deadline) {
          return KernelLogCollector().Items;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::jthread thread_;
};

TEST_F(KernelLogTest, FollowerRecordsMatchesAndSkipsWhatTheRecordSaysIsDone) {
  testsupport::TempDir dir;
  const std::string messages = dir / "messages";
  config::GlobalConfig cfg;
  cfg.klog.file = messages;
  config::SetConfig(cfg);
  // The log lines carry no year; with the clock at 15 June 2026 their June stamps resolve to 2026.
  common::ManualClock clock(common::SysTime(std::chrono::seconds(Local(2026, 6, 15, 12, 0, 0))));
  common::SetClock(&clock);
  SetKlogConfItems(Rules({{"EXT4-fs error", "ext4"}}));
  KlogConfInited = true;

  // Stamped before the record's second: skipped; at and after it: processed.
  testsupport::WriteFile(dir / "kernel.record", std::to_string(Local(2026, 6, 1, 10, 0, 0)));
  // Only the third line counts: the first is one second older than the record, the second comes
  // from sshd, and the fourth is recent enough but matches no rule.
  testsupport::WriteFile(messages,
                         "Jun  1 09:59:59 h kernel: [1.0] EXT4-fs error old\n"
                         "Jun  1 10:00:00 h sshd[1]: EXT4-fs error not the kernel\n"
                         "Jun  1 10:00:00 h kernel: [2.0] EXT4-fs error same second\n"
                         "Jun  1 10:00:05 h kernel: [7.0] nothing to see\n");
  {
    FollowerRun run(dir.path());
    EXPECT_EQ(run.Await(1), (std::vector<std::string>{"EXT4-fs error"}));
    // The temporary stream is destroyed at the end of the statement, which flushes the line to the
    // file while the follower is running.
    std::ofstream(messages, std::ios::app) << "Jun  2 08:00:00 h kernel: [9.0] EXT4-fs error new\n";
    EXPECT_EQ(run.Await(2).size(), 2u);
  }
  // Checked after the block has joined the thread, when the record is final: it has moved on to
  // the stamp of the newest line.
  EXPECT_EQ(testsupport::ReadFile(dir / "kernel.record"), std::to_string(Local(2026, 6, 2, 8, 0, 0)));

  // A restart reads the file from its start again: only the recorded second
  // and later count.
  InitKernelLogCollector();
  std::ofstream(messages, std::ios::app) << "Jun  3 08:00:00 h kernel: EXT4-fs error after restart\n";
  {
    FollowerRun run(dir.path());
    EXPECT_EQ(run.Await(2).size(), 2u);  // Jun 2 (same second as recorded) and Jun 3
    // Await returns as soon as two names are there, so the pause gives a surplus match time to
    // show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::shared_lock lock(KernelLogCollector().mu);
    EXPECT_EQ(KernelLogCollector().Items.size(), 2u);
  }
  EXPECT_EQ(testsupport::ReadFile(dir / "kernel.record"), std::to_string(Local(2026, 6, 3, 8, 0, 0)));
  KlogConfInited = false;
  // The clock is a local object, so the global pointer to it must be cleared before the test
  // returns.
  common::SetClock(nullptr);
  config::SetConfig(config::GlobalConfig{});
}

// With log.logdir empty the record goes beside the log, not to the root.
TEST_F(KernelLogTest, EmptyLogDirKeepsTheRecordInTheLoggersDirectory) {
  testsupport::LogCapture log;
  const std::string log_dir = corvane::log::Glogger()->rotate_logger()->Dir();
  testsupport::TempDir dir;
  const std::string messages = dir / "messages";
  config::GlobalConfig cfg;
  cfg.klog.file = messages;
  config::SetConfig(cfg);
  common::ManualClock clock(common::SysTime(std::chrono::seconds(Local(2026, 6, 15, 12, 0, 0))));
  common::SetClock(&clock);
  SetKlogConfItems(Rules({{"EXT4-fs error", "ext4"}}));
  KlogConfInited = true;
  // A host may already have this file, so the check and the removal apply only if it was absent
  // before the run.
  const bool root_record_before = std::filesystem::exists("/kernel.record");

  testsupport::WriteFile(messages, "Jun  2 08:00:00 h kernel: [9.0] EXT4-fs error\n");
  {
    FollowerRun run("");
    EXPECT_EQ(run.Await(1).size(), 1u);
  }
  EXPECT_EQ(testsupport::ReadFile(log_dir + "/kernel.record"), std::to_string(Local(2026, 6, 2, 8, 0, 0)));
  if (!root_record_before) {
    EXPECT_FALSE(std::filesystem::exists("/kernel.record"));
    std::filesystem::remove("/kernel.record");
  }
  // This record lies outside the test's own temporary directory, and if left there it could make a
  // later run skip lines.
  std::filesystem::remove(log_dir + "/kernel.record");
  KlogConfInited = false;
  common::SetClock(nullptr);
  config::SetConfig(config::GlobalConfig{});
}

}  // namespace
}  // namespace agent::klog
