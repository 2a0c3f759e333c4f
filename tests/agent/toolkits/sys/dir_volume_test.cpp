/*
 * Builds small directory trees and checks that DirApparentBytes gives the same byte count as du
 * -sb. Each case fills a fresh temporary directory and may link to a second one outside it. The
 * expected value is measured at run time because it includes the directories themselves, whose
 * size depends on the file system.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "agent/toolkits/sys/dir_volume.h"
#include "tests/support/idle_child.h"
#include "tests/support/temp_dir.h"

namespace agent::toolkits::sys {
namespace {

namespace fs = std::filesystem;

// Discards du's complaint about a directory it cannot open and keeps the first column, the byte
// count. If du printed nothing, stoull would throw.
uint64_t DuTotal(const std::string& dir) {
  return std::stoull(testsupport::Shell("du -sb " + dir + " 2>/dev/null | cut -f1"));
}

TEST(DirApparentBytes, MatchesDuB) {
  testsupport::TempDir outside;
  // A followed link would add these 3145728 bytes to the sum, too many to miss.
  testsupport::WriteFile(outside / "big", std::string(3 << 20, 'b'));
  struct Case {
    const char* name;
    void (*build)(const std::string& dir, const std::string& outside);
  };
  const Case cases[] = {
      {"empty", [](const std::string&, const std::string&) {}},
      {"files", [](const std::string& d, const std::string&) {
         testsupport::WriteFile(d + "/a", std::string(1500000, 'a'));
         testsupport::WriteFile(d + "/b", "x");
       }},
      {"subdirectories",
       [](const std::string& d, const std::string&) {
         fs::create_directories(d + "/s/t");
         testsupport::WriteFile(d + "/s/t/f", std::string(2 << 20, 'f'));
         testsupport::WriteFile(d + "/s/g", std::string(700, 'g'));
       }},
      {"hard link counted once",
       [](const std::string& d, const std::string&) {
         testsupport::WriteFile(d + "/h", std::string(1 << 20, 'h'));
         fs::create_hard_link(d + "/h", d + "/h2");
       }},
      {"symlinks never followed",
       [](const std::string& d, const std::string& out) {
         fs::create_symlink(out + "/big", d + "/to_file");
         fs::create_directory_symlink(out, d + "/to_dir");
       }},
      {"unreadable subdirectory",
       [](const std::string& d, const std::string&) {
         // Run as root, both sides can read the closed directory, otherwise neither can, so the
         // comparison holds either way.
         fs::create_directories(d + "/closed");
         testsupport::WriteFile(d + "/closed/f", std::string(5000, 'c'));
         ::chmod((d + "/closed").c_str(), 0);
       }},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    c.build(dir.path(), outside.path());
    auto got = DirApparentBytes(dir.path());
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    // du has to see the tree while the subdirectory is still closed, so the mode is put back only
    // after this.
    EXPECT_EQ(*got, DuTotal(dir.path())) << c.name;
    ::chmod((dir.path() + "/closed").c_str(), 0755);
  }
  // A missing top directory is an error, whereas an unreadable one further down is not.
  EXPECT_FALSE(DirApparentBytes(outside / "missing").ok());
}

}  // namespace
}  // namespace agent::toolkits::sys
