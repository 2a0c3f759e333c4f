/*
 * Checks how a line of a limits file is picked and split into fields. Mode 0 takes the first line
 * whatever it holds, mode 1 looks for the hard nofile limit of "*", and mode 2 is refused. The
 * table calls the parser directly; the last test reads fixture files through getSysOpenFileStat.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/toolkits/sys/file_nr.h"
#include "common/file/file.h"

namespace agent::toolkits::sys {
namespace {

using Fields = std::vector<std::string>;

TEST(OpenFileStatParse, Modes) {
  struct Case {
    const char* text;
    int mode;
    bool ok;
    Fields want;
  };
  // In the limits text the soft line and root's line are passed over, and the first of two matches
  // wins, 65536 and not 7. Finding no match gives the same error as an unknown mode.
  const Case cases[] = {
      {"3072\t0\t200000\n", 0, true, {"3072", "0", "200000"}},
      {"200000\nsecond line\n", 0, true, {"200000"}},
      {"\n1 2 3\n", 0, true, {}},  // an empty first line has no fields
      {"", 0, false, {}},
      {"# c\n*  soft nofile 1\nroot hard nofile 2\n* hard nofile 65536\n* hard nofile 7\n",
       1,
       true,
       {"*", "hard", "nofile", "65536"}},
      // A trailing comment makes five fields: no match.
      {"* hard nofile 65536 # comment\n", 1, false, {}},
      {"* hard nproc 10\n", 1, false, {}},
      {"3072 0 200000\n", 2, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ": " << c.text);
    auto r = ParseOpenFileStat(c.text, c.mode);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_EQ(r.error(), "bad mode");
    }
  }
}

TEST(OpenFileStatRead, UnderTheHostRoot) {
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/proc_filenr_host");
  auto nr = getSysOpenFileStat("/proc/sys/fs/file-nr", 0);
  auto limits = getSysOpenFileStat("/etc/security/limits.conf", 1);
  auto missing = getSysOpenFileStat("/proc/sys/fs/nothing", 0);
  common::file::SetHostRoot("");
  ASSERT_TRUE(nr.ok());
  EXPECT_EQ(*nr, (Fields{"3072", "0", "200000"}));
  ASSERT_TRUE(limits.ok());
  EXPECT_EQ((*limits)[3], "65536");
  EXPECT_FALSE(missing.ok());
  // A file that cannot be read keeps an error of its own, distinct from the parser's.
  EXPECT_NE(missing.error(), "bad mode");
}

}  // namespace
}  // namespace agent::toolkits::sys
