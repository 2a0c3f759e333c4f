/*
 * Checks how OptionSet reads a list of words and how ProcessOptions ends the process on a bad
 * option or a help request. Parsed values are read back through the pointers that registration
 * returned, so a test parses first and dereferences afterwards.
 */
#include "corvane/common/options.h"

#include <gtest/gtest.h>

namespace corvane::common {
namespace {

// `set` has to stay the first member: the initializers below it register options on it, and
// members are built in declaration order.
struct Fixture {
  OptionSet set{"agent"};
  std::string* c = set.String("c", "/opt/x/etc/cfg.json", "configuration file, json format");
  bool* v = set.Bool("v", false, "show version");
  bool* u = set.Bool("u", false, "upload data");
  std::string* d = set.String("d", "", "post data");
};

TEST(Options, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string c;
    bool v;
    std::string d;
    std::vector<std::string> rest;
  };
  // The first word that is not an option ends parsing: after "-v=T", "rest" leaves three words
  // over and `c` at its default. "--" ends it too but is dropped, while a lone "-" is kept.
  const std::vector<Case> cases = {
      {{}, "/opt/x/etc/cfg.json", false, "", {}},
      {{"-c", "a.json"}, "a.json", false, "", {}},
      {{"--c=b.json", "-v"}, "b.json", true, "", {}},
      {{"-v=false", "-d", "{\"x\":1}"}, "/opt/x/etc/cfg.json", false, "{\"x\":1}", {}},
      {{"-v=T", "rest", "-c", "ignored"}, "/opt/x/etc/cfg.json", true, "", {"rest", "-c", "ignored"}},
      {{"-c=", "--", "-v"}, "", false, "", {"-v"}},
      {{"-d", "-v"}, "/opt/x/etc/cfg.json", false, "-v", {}},  // a text option takes the next word as is
      {{"-", "-v"}, "/opt/x/etc/cfg.json", false, "", {"-", "-v"}},
  };
  for (const auto& tc : cases) {
    // A new set per case, so values parsed by one case cannot pass for defaults in the next.
    Fixture f;
    auto r = f.set.Parse(tc.args);
    ASSERT_EQ(r.outcome, OptionSet::Outcome::kOk) << r.message;
    EXPECT_EQ(*f.c, tc.c);
    EXPECT_EQ(*f.v, tc.v);
    EXPECT_EQ(*f.d, tc.d);
    EXPECT_EQ(f.set.Args(), tc.rest);
  }
}

TEST(Options, Errors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-c"}, "flag needs an argument: -c"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"---v"}, "bad flag syntax: ---v"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& [args, msg] : cases) {
    Fixture f;
    auto r = f.set.Parse(args);
    EXPECT_EQ(r.outcome, OptionSet::Outcome::kError);
    EXPECT_EQ(r.message, msg);
  }
  // Neither "h" nor "help" is registered, yet both give kHelp instead of the undefined-flag error.
  Fixture f;
  EXPECT_EQ(f.set.Parse({"-h"}).outcome, OptionSet::Outcome::kHelp);
  Fixture g;
  EXPECT_EQ(g.set.Parse({"--help"}).outcome, OptionSet::Outcome::kHelp);
}

TEST(Options, UsageListsEveryOptionSorted) {
  Fixture f;
  // Registration order is c, v, u, d. The empty default of `d` is not printed.
  EXPECT_EQ(f.set.Usage(),
            "Usage of agent:\n"
            "  -c string\n    \tconfiguration file, json format (default \"/opt/x/etc/cfg.json\")\n"
            "  -d string\n    \tpost data\n"
            "  -u\tupload data\n"
            "  -v\tshow version\n");
}

TEST(Options, ProcessOptionsExitsWithTwo) {
  Fixture f;
  char prog[] = "agent", bad[] = "-zz";
  char* argv[] = {prog, bad};
  EXPECT_EXIT(ProcessOptions(f.set, 2, argv), testing::ExitedWithCode(2),
              "flag provided but not defined: -zz\nUsage of agent:\n  -c string");
  Fixture g;
  char help[] = "-h";
  char* argv2[] = {prog, help};
  // The "^" demands that usage comes first on stderr, with no error line before it.
  EXPECT_EXIT(ProcessOptions(g.set, 2, argv2), testing::ExitedWithCode(2), "^Usage of agent:");
}

}  // namespace
}  // namespace corvane::common
