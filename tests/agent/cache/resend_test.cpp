/*
 * Covers the resend store from the single line to the whole directory: values are written one JSON
 * line each into files named after their start second, and closed files are read back in batches
 * of up to 1000, sent, and removed. Writer and reader share the directory, the process-wide
 * storeTimeStamp and LatestFileName, and a progress record beside a partly sent file. Tests set a
 * file's age by its name against the manual clock, with a split time of 60 s and a retention of
 * 3600 s unless changed.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "agent/cache/resend_dir.h"
#include "agent/cache/resend_line.h"
#include "agent/cache/resend_lost.h"
#include "agent/cache/resend_progress.h"
#include "tests/agent/cache/cache_fixture.h"
#include "tests/support/count_of.h"
#include "tests/support/log_capture.h"
#include "tests/support/zero_umask.h"

namespace agent::cache::testing {
namespace {

using std::chrono::seconds;

// Names count from 0 and values from 1, because a zero value would be left out of the stored line.
model::MetricList Batch(const std::string& prefix, int n) {
  model::MetricList out;
  for (int i = 0; i < n; ++i) out.push_back(Value(prefix + std::to_string(i), i + 1));
  return out;
}

std::string Line(const model::MetricValue& v) {
  std::string out;
  AppendResendLine(&out, v);
  return out;
}

class ResendTest : public CacheTest {
 protected:
  // A closed data file in `dir` started `age` seconds ago, holding `values`.
  std::string ClosedFile(const std::string& dir, int64_t age, const model::MetricList& values) {
    std::filesystem::create_directories(dir);
    // The name carries the start second, so the age alone decides whether the reader sees the file
    // as open, closed or expired.
    const std::string path = dir + "/" + std::to_string(common::UnixSeconds() - age);
    StoreThroughBuff(path, values);
    return path;
  }
};

TEST(ResendLine, CanonicalFormOmitsZeroMembersAndEscapes) {
  model::MetricValue v;
  v.Metric = "cpu.idle";
  v.Endpoint = "10.0.0.1";
  v.Tags = "a=<b>&c\xE2\x80\xA8\xFF";
  v.Value = 0.5;
  v.Timestamp = 1700000000;
  v.MetricType = "GAUGE";
  v.Frequency = 60;
  EXPECT_EQ(Line(v),
            R"({"Metric":"cpu.idle","Endpoint":"10.0.0.1","Tags":"a=\u003cb\u003e\u0026c\u2028\ufffd","Value":0.5,)"
            R"("Timestamp":1700000000,"MetricType":"GAUGE","Frequency":60})");
  EXPECT_EQ(Line(model::MetricValue{}), "{}");
  model::MetricValue only_value;
  only_value.Value = 1e21;
  EXPECT_EQ(Line(only_value), R"({"Value":1e+21})");
}

TEST(ResendLine, EveryFloatClassReadsBack) {
  const double cases[] = {5e-324, 1e-7, 1e-6, 0.1, -123.456, 42, 1e20, 1e21, 1.7976931348623157e308, -0.0};
  for (double d : cases) {
    model::MetricValue v;
    v.Metric = "m";
    v.Value = d;
    const auto back = DecodeResendLine(Line(v));
    ASSERT_TRUE(back.ok()) << d << ": " << back.error();
    EXPECT_EQ(back->Value, d) << Line(v);  // -0 is a zero value and reads back as 0
  }
  // JSON has no form for these, so the value is refused and the buffer left as it was; a
  // half-written line would spoil the file.
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    model::MetricValue v;
    v.Value = d;
    EXPECT_FALSE(AppendResendLine(&out, v));
    EXPECT_EQ(out, "");
  }
}

TEST(ResendLine, ReaderMatchesKeysWithoutCaseAndIgnoresOthers) {
  const auto v = DecodeResendLine(R"({"metric":"a","ENDPOINT":"e","value":2.5,"timestamp":7,"x":[1,{"y":2}]})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->Metric, "a");
  EXPECT_EQ(v->Endpoint, "e");
  EXPECT_EQ(v->Value, 2.5);
  EXPECT_EQ(v->Timestamp, 7);
  EXPECT_EQ(v->Frequency, 0);
  // Refused are an empty and an unclosed line, a fraction for an integer member, a number for a
  // string, and an array.
  for (const char* bad : {"", "{\"Metric\":\"a\"", "{\"Timestamp\":1.5}", "{\"Metric\":3}", "[1]"}) {
    EXPECT_FALSE(DecodeResendLine(bad).ok()) << bad;
  }
}

TEST(ResendLine, FastPathAgreesWithTheGeneralReader) {
  const char* lines[] = {
      R"({"Metric":"a","Value":-1.5e-7,"Timestamp":-3,"Frequency":0})",
      R"( { "Metric" : "a" , "Tags" : "" } )",
      R"({"Metric":"a\u003cb\n","Endpoint":"\u00e9"})",
      "{\"Metric\":\"caf\xC3\xA9\xFF\"}",
      R"({"Metric":null,"Value":null})",
      R"({"Metric":"a","metric":"b","x":1e999})",
      R"({"Value":1e-400,"Timestamp":9223372036854775807})",
      R"({"Timestamp":9223372036854775808})",
      R"({"Timestamp":1e3})",
      R"({"Value":01})",
      R"({"Value":.5})",
      R"({"Value":1.})",
      R"({"Value":"1"})",
      R"({"Metric":"a"} x)",
      "null",
  };
  for (const char* line : lines) {
    const auto fast = DecodeResendLine(line);
    const auto general = DecodeResendLineGeneral(line);
    // Agreement on refusal counts as much as on values: lines such as 01 or 1. must not pass in
    // one reader and fail in the other.
    ASSERT_EQ(fast.ok(), general.ok()) << line << " general: " << general.error();
    if (!fast.ok()) continue;
    EXPECT_EQ(Line(*fast), Line(*general)) << line;
  }
  // Agreement alone would also hold if both readers got the escape wrong, so one result is checked
  // outright.
  EXPECT_EQ(DecodeResendLine(R"({"Metric":"a\u003cb"})")->Metric, "a<b");
}

TEST_F(ResendTest, BatchesWithinTheSplitTimeShareAFile) {
  StoreBatch(DataDir(), Batch("a", 1));
  // 45 s is within the split time of 60, so b joins a; at 90 s the current file has had its time
  // and c starts another.
  clock_.Advance(seconds(45));
  StoreBatch(DataDir(), Batch("b", 1));
  clock_.Advance(seconds(45));  // 90 s after the first
  StoreBatch(DataDir(), Batch("c", 1));
  const auto files = Files(DataDir());
  ASSERT_EQ(files, (std::vector<std::string>{std::to_string(kStartSec), std::to_string(kStartSec + 90)}));
  EXPECT_EQ(testsupport::ReadFile(DataDir() + "/" + files[0]), Line(*Value("a0")) + "\n" + Line(*Value("b0")) + "\n");
}

TEST_F(ResendTest, NewFileStartedWhenTheDirectoryHoldsOnlyStrayNames) {
  testsupport::LogCapture logs;
  // The stray name gives no start time, so the writer warns, passes over it and starts a file of
  // its own named after the clock.
  testsupport::WriteFile(DataDir() + "/notes.txt", "x");
  StoreBatch(DataDir(), Batch("a", 2));
  EXPECT_EQ(Files(DataDir()), (std::vector<std::string>{std::to_string(kStartSec), "notes.txt"}));
  EXPECT_EQ(storeTimeStamp.load(), kStartSec);
  EXPECT_TRUE(logs.Contains("[cache][getDataFileName] Invalid file Name: notes.txt"));
}

TEST_F(ResendTest, EmptyOrUnusableDirectoryDropsTheBatchAndWritesNothing) {
  testsupport::LogCapture logs;
  const auto cwd_before = Files(".");
  StoreBatch("", Batch("a", 2));
  // An empty name must not end up as the working directory.
  EXPECT_EQ(Files("."), cwd_before);
  EXPECT_EQ(storeTimeStamp.load(), 0);
  EXPECT_FALSE(FillPointTimmer("").joinable());

  // A directory that cannot be created: logged, nothing written anywhere.
  testsupport::WriteFile(dir_ / "file", "x");
  StoreBatch(dir_ / "file/sub", Batch("b", 1));
  EXPECT_EQ(Files(dir_.path()), (std::vector<std::string>{"file"}));
  EXPECT_TRUE(logs.Contains("[cache][startToStore] resend directory is not configured, 2 values dropped"));
  EXPECT_TRUE(logs.Contains("[cache][getDataFileName] Create directory: " + (dir_ / "file/sub")));

  // A link planted under the current file's name is not written through.
  const std::string outside = dir_ / "outside";
  testsupport::WriteFile(outside, "keep");
  std::filesystem::create_directories(DataDir());
  // The clock has not moved, so this is the name the writer will open; the open fails instead of
  // following the link.
  std::filesystem::create_symlink(outside, DataDir() + "/" + std::to_string(kStartSec));
  StoreBatch(DataDir(), Batch("c", 1));
  EXPECT_EQ(testsupport::ReadFile(outside), "keep");
  EXPECT_TRUE(logs.Contains("[cache][storeThroughBuff] failed to open write file: "));
}

TEST_F(ResendTest, StoreInTheSamePeriodCreatesAMissingDirectory) {
  StoreBatch(DataDir(), Batch("n", 1));
  // The gray directory does not exist yet; the name comes from storeTimeStamp.
  StoreBatch(GrayDir(), Batch("g", 1));
  EXPECT_EQ(testsupport::ReadFile(GrayDir() + "/" + std::to_string(kStartSec)), Line(*Value("g0")) + "\n");

  std::filesystem::remove_all(DataDir());
  // 10 s is still within the period, so the writer keeps the name it holds in storeTimeStamp and
  // has to make the directory again.
  clock_.Advance(seconds(10));
  StoreBatch(DataDir(), Batch("m", 1));
  EXPECT_EQ(testsupport::ReadFile(DataDir() + "/" + std::to_string(kStartSec)), Line(*Value("m0")) + "\n");
}

TEST_F(ResendTest, OpenClosedAndExpiredFiles) {
  testsupport::LogCapture logs;
  // The limits are inclusive: at 60 s a file is still open and at 3600 s still kept, while 61
  // makes it closed and 3601 expired.
  const std::string open_file = ClosedFile(DataDir(), 60, Batch("o", 1));
  ClosedFile(DataDir(), 61, Batch("c", 1));
  ClosedFile(DataDir(), 3600, Batch("c", 1));
  const std::string expired = ClosedFile(DataDir(), 3601, Batch("e", 1));
  testsupport::WriteFile(DataDir() + "/junk", "");
  // Read back as another name ("0…" -> "…"), so it is not a data file.
  const std::string padded = DataDir() + "/0" + std::to_string(kStartSec - 100);
  testsupport::WriteFile(padded, "");
  // Listing also cleans up: the expired file is deleted on the way, and the result is in rising
  // order of time.
  EXPECT_EQ(getFileNameArr(common::UnixSeconds(), DataDir()), (std::vector<int64_t>{kStartSec - 3600, kStartSec - 61}));
  EXPECT_FALSE(std::filesystem::exists(expired));
  EXPECT_TRUE(std::filesystem::exists(open_file));
  EXPECT_TRUE(getFileNameArr(common::UnixSeconds(), dir_ / "missing").empty());
  EXPECT_TRUE(logs.Contains("[cache][getFileNameArr] Invalid file Name: junk"));
  EXPECT_TRUE(logs.Contains("[cache][getFileNameArr] Invalid file Name: 0" + std::to_string(kStartSec - 100)));
  EXPECT_TRUE(std::filesystem::exists(padded));
}

TEST(ResendFileName, OnlyCanonicalDigitsAreDataFiles) {
  const struct {
    const char* name;
    bool ok;
    int64_t time;
  } cases[] = {
      {"0", true, 0},
      {"1800000000", true, 1800000000},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", false, 0},
      {"-9223372036854775807", false, 0},
      {"-1", false, 0},
      {"-0", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"01", false, 0},
      {"1e3", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    const auto t = ParseFileTime(c.name);
    EXPECT_EQ(t.ok(), c.ok) << '"' << c.name << '"';
    if (c.ok) {
      EXPECT_EQ(*t, c.time) << c.name;
    } else {
      EXPECT_FALSE(t.error().empty()) << c.name;
    }
  }
  EXPECT_EQ(FileAge(10, 3), 7);
  // The difference would overflow int64, so it stops at the limit: 1800000000 - (min + 1) lies far
  // above max.
  EXPECT_EQ(FileAge(kStartSec, std::numeric_limits<int64_t>::min() + 1), std::numeric_limits<int64_t>::max());
  // -2 - max is one below min, the smallest step past the lower limit.
  EXPECT_EQ(FileAge(-2, std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::min());
}

// A stray name far from the clock must not become the writer's current file:
// the reader would never send what is appended to it.
TEST_F(ResendTest, StrayNamesFarFromTheClockDoNotCaptureTheWriter) {
  // The signed name is refused as a name, while the second is a valid one, the largest int64;
  // there its distance from the clock has to keep the writer away.
  for (const std::string stray : {"-9223372036854775807", "9223372036854775807"}) {
    std::filesystem::remove_all(DataDir());
    std::filesystem::create_directories(DataDir());
    testsupport::WriteFile(DataDir() + "/" + stray, "");
    // 0 makes the writer look in the directory for a file to go on with, which is where it would
    // meet the stray.
    storeTimeStamp.store(0);
    StoreBatch(DataDir(), Batch("a", 1));
    EXPECT_EQ(testsupport::ReadFile(DataDir() + "/" + stray), "") << stray;
    EXPECT_EQ(storeTimeStamp.load(), common::UnixSeconds()) << stray;
    const std::string current = DataDir() + "/" + std::to_string(storeTimeStamp.load());
    EXPECT_EQ(testsupport::ReadFile(current), Line(*Value("a0")) + "\n") << stray;
  }
  // The reader lists the closed file and leaves the signed stray alone.
  testsupport::LogCapture logs;
  ClosedFile(DataDir(), 100, Batch("c", 1));
  testsupport::WriteFile(DataDir() + "/-9223372036854775807", "");
  // The largest number from the loop's last round and the current file are still there too;
  // neither is old enough to count as closed.
  EXPECT_EQ(getFileNameArr(common::UnixSeconds(), DataDir()), (std::vector<int64_t>{common::UnixSeconds() - 100}));
  EXPECT_TRUE(logs.Contains("[cache][getFileNameArr] Invalid file Name: -9223372036854775807"));
}

// A line cut short by a kill in the middle of a write must not swallow the
// first value of the next batch appended to the same file.
TEST_F(ResendTest, ABatchAfterALineCutShortStartsOnALineOfItsOwn) {
  std::filesystem::create_directories(DataDir());
  const std::string path = DataDir() + "/" + std::to_string(kStartSec);
  const std::string cut = Line(*Value("b0")).substr(0, 10);
  testsupport::WriteFile(path, Line(*Value("a0")) + "\n" + cut);
  StoreBatch(DataDir(), Batch("c", 1));
  // The writer closes the cut line with a line end before adding its own; the piece stays and the
  // reader skips it as damaged.
  EXPECT_EQ(testsupport::ReadFile(path), Line(*Value("a0")) + "\n" + cut + "\n" + Line(*Value("c0")) + "\n");
}

TEST_F(ResendTest, LargeFileGoesOutInBatchesOfAThousandThenIsRemoved) {
  const std::string path = ClosedFile(DataDir(), 100, Batch("v", 2500));
  // Without a tier argument the path decides which one gets the values. 2500 of them make two full
  // batches of 1000 and a rest of 500.
  EXPECT_TRUE(ReadThroughBuff(path));
  EXPECT_EQ(normal_.Sizes(), (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_EQ(normal_.calls[2].back(), "v2499");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(gray_.Calls(), 0u);
}

TEST_F(ResendTest, DamagedLinesAreSkippedAndTheRestDelivered) {
  testsupport::LogCapture logs;
  auto values = Batch("v", 3);
  values[1]->Value = std::nan("");
  const std::string path = ClosedFile(DataDir(), 100, values);
  const std::string text = testsupport::ReadFile(path);
  // NaN has no stored form, so v1 leaves an empty line behind and the values around it are
  // untouched.
  EXPECT_EQ(text, Line(*values[0]) + "\n\n" + Line(*values[2]) + "\n");
  {
    std::ofstream f(path, std::ios::app);
    f << "{\"Metric\":\"trunc";  // cut off in the middle of the last line
  }
  // Lines that cannot be read do not hold the file back: it counts as done once the readable ones
  // are delivered.
  EXPECT_TRUE(ReadThroughBuff(path));
  ASSERT_EQ(normal_.calls.size(), 1u);
  EXPECT_EQ(normal_.calls[0], (std::vector<std::string>{"v0", "v2"}));
  EXPECT_TRUE(logs.Contains("[receiver][ReadThroughBuff] unmarshal failed,err="));
}

TEST_F(ResendTest, GrayPathGoesToTheGrayTierWithRetries) {
  gray_.script = {false, false, true};
  const std::string path = ClosedFile(GrayDir(), 100, Batch("g", 2));
  EXPECT_TRUE(ReadThroughBuff(path));
  EXPECT_EQ(gray_.Calls(), 3u);
  EXPECT_EQ(normal_.Calls(), 0u);
  EXPECT_EQ(GrayRetries(), 2);
  EXPECT_EQ(Retries(), 0);
}

TEST_F(ResendTest, UndeliverableFileStaysWhenANewerClosedFileAppears) {
  normal_.fallback = false;
  const std::string older = ClosedFile(DataDir(), 200, Batch("o", 1));
  // The older file is recorded as the latest seen, so the one started 100 s ago is newer; that
  // lets the pass give up after one round of three attempts.
  LatestFileName.store(kStartSec - 200);
  ClosedFile(DataDir(), 100, Batch("n", 1));
  EXPECT_FALSE(ReadThroughBuff(older));
  EXPECT_TRUE(std::filesystem::exists(older));
  EXPECT_EQ(normal_.Calls(), 3u);
  EXPECT_EQ(Retries(), 2);
}

TEST_F(ResendTest, ReaderSendsTheNewerClosedFileFirst) {
  ClosedFile(DataDir(), 300, Batch("old", 1));
  ClosedFile(DataDir(), 200, Batch("new", 1));
  auto reader = FillPointTimmer(DataDir());
  ASSERT_TRUE(Eventually([&] { return normal_.Calls() >= 2; }));
  reader.request_stop();
  reader.join();
  EXPECT_EQ(normal_.calls[0], std::vector<std::string>{"new0"});
  EXPECT_EQ(normal_.calls[1], std::vector<std::string>{"old0"});
  // The mark stays at the newest file, although the older one went out after it.
  EXPECT_EQ(LatestFileName.load(), kStartSec - 200);
  EXPECT_TRUE(Files(DataDir()).empty());
}

TEST_F(ResendTest, EntriesThatAreNotRegularFilesAreSkippedWithOneWarningEach) {
  testsupport::LogCapture logs;
  ClosedFile(DataDir(), 400, Batch("oldest", 1));
  ClosedFile(DataDir(), 100, Batch("newest", 1));
  // The three names are valid times of closed files, so the entry's type is the sole reason to
  // skip them.
  const std::string sub = DataDir() + "/" + std::to_string(kStartSec - 200);
  const std::string fifo = DataDir() + "/" + std::to_string(kStartSec - 300);
  const std::string link = DataDir() + "/" + std::to_string(kStartSec - 350);
  std::filesystem::create_directory(sub);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(dir_ / "elsewhere", link);
  // The link's target holds a readable line: if the link were followed, outside would turn up
  // among the calls.
  testsupport::WriteFile(dir_ / "elsewhere", Line(*Value("outside")) + "\n");
  EXPECT_EQ(getFileNameArr(common::UnixSeconds(), DataDir()), (std::vector<int64_t>{kStartSec - 400, kStartSec - 100}));
  // Read directly, neither the FIFO (no writer) nor the link holds the reader up.
  EXPECT_FALSE(ReadThroughBuff(fifo));
  EXPECT_FALSE(ReadThroughBuff(link));
  auto reader = FillPointTimmer(DataDir());
  ASSERT_TRUE(Eventually([&] { return normal_.Calls() >= 2; }));
  reader.request_stop();
  reader.join();
  EXPECT_EQ(normal_.calls, (std::vector<std::vector<std::string>>{{"newest0"}, {"oldest0"}}));
  EXPECT_TRUE(std::filesystem::exists(sub));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "elsewhere"));
  ASSERT_TRUE(logs.Contains(sub + " is not a regular file (directory), skipped"));
  const std::string all = logs.Text();
  for (const auto& [path, kind] : {std::pair{sub, "directory"}, {fifo, "fifo"}, {link, "symbolic link"}}) {
    const std::string line = path + " is not a regular file (" + kind + "), skipped";
    // The direct listing and the reader's own passes both meet these entries, yet the warning is
    // given once per path.
    const std::size_t n = testsupport::CountOf(all, line);
    EXPECT_EQ(n, 1u) << line;
  }
}

TEST_F(ResendTest, AFileResumesAfterItsDeliveredBatches) {
  testsupport::LogCapture logs;
  const std::string path = ClosedFile(DataDir(), 100, Batch("v", 2500));
  // The first batch goes through, then the tier fails; the pass gives up
  // (a newer file than the latest seen is there) and a later one resumes.
  normal_.script = {true, false, false, false};
  // With 0 as the latest seen, the file itself counts as the newer one.
  LatestFileName.store(0);
  EXPECT_FALSE(ReadThroughBuff(path));
  EXPECT_EQ(Files(DataDir()), (std::vector<std::string>{"." + std::to_string(kStartSec - 100) + ".offset",
                                                        std::to_string(kStartSec - 100)}));
  EXPECT_TRUE(ReadThroughBuff(path));
  EXPECT_TRUE(Files(DataDir()).empty());

  std::map<std::string, int> delivered;
  // One call in the first pass went through, three failed with the second batch, and the resumed
  // pass sent 1000 and 500, so the deliveries add up to 2500 with no repeat.
  bool ok_calls[] = {true, false, false, false, true, true};
  ASSERT_EQ(normal_.calls.size(), std::size(ok_calls));
  for (std::size_t i = 0; i < normal_.calls.size(); ++i) {
    if (!ok_calls[i]) continue;
    for (const auto& m : normal_.calls[i]) ++delivered[m];
  }
  EXPECT_EQ(delivered.size(), 2500u);
  for (const auto& [metric, n] : delivered) EXPECT_EQ(n, 1) << metric;
  // The progress record's name is known to the listing and brings no warning about a stray file.
  EXPECT_FALSE(logs.Contains("Invalid file Name: ."));
}

TEST_F(ResendTest, ExpiredFileTakesItsProgressRecordAlong) {
  const std::string path = ClosedFile(DataDir(), 4000, Batch("e", 1));
  ASSERT_TRUE(WriteProgress(path, 1));
  EXPECT_TRUE(getFileNameArr(common::UnixSeconds(), DataDir()).empty());
  EXPECT_TRUE(Files(DataDir()).empty());
}

TEST_F(ResendTest, BoundedDirectoryLetsTheOldestFilesGoFirst) {
  testsupport::LogCapture logs;
  config::UpdateConfig([](config::GlobalConfig& c) { c.resend.max_mb = 1; });
  const std::string oldest = ClosedFile(DataDir(), 300, Batch("oldest-value-with-a-long-name-", 4000));
  const std::string older = ClosedFile(DataDir(), 200, Batch("older-value-with-a-long-name-", 2500));
  // The first two files have to fit within 1 MB together, so that the new batch is what goes over
  // it; removing the oldest, the larger of the two, then makes enough room.
  ASSERT_GT(std::filesystem::file_size(oldest) + std::filesystem::file_size(older), 700'000u);
  ASSERT_LT(std::filesystem::file_size(oldest) + std::filesystem::file_size(older), 1u << 20);
  StoreBatch(DataDir(), Batch("newest-value-with-a-long-name-", 2000));
  EXPECT_FALSE(std::filesystem::exists(oldest));
  EXPECT_TRUE(std::filesystem::exists(older));
  EXPECT_TRUE(std::filesystem::exists(DataDir() + "/" + std::to_string(kStartSec)));
  EXPECT_TRUE(logs.Contains("holds more than resend.max_mb allows: removed " + oldest + " with 4000 values"));
  EXPECT_FALSE(logs.Contains("removed " + older));

  // 0 lifts the bound.
  config::UpdateConfig([](config::GlobalConfig& c) { c.resend.max_mb = 0; });
  // These 5000 lines take the directory past 1 MB again, yet older stays.
  StoreBatch(DataDir(), Batch("more-value-with-a-long-name-", 5000));
  EXPECT_TRUE(std::filesystem::exists(older));
}

TEST_F(ResendTest, MaxMbSettingAndItsBadValues) {
  testsupport::LogCapture logs;
  struct Case {
    double mb;
    int64_t bytes;
    bool warns;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), int64_t{1024} << 20, false},  // not given
      {0, 0, false},
      {5, int64_t{5} << 20, false},
      {-1, int64_t{1024} << 20, true},
      {1e30, int64_t{1024} << 20, true},
      {2.5, int64_t{1024} << 20, true},
  };
  // Bad values fall back to the default of 1024 MB, that is 1024 << 20 bytes, the same as when
  // none is given; 0 means no bound and is not a bad value.
  for (const Case& c : cases) {
    config::UpdateConfig([&](config::GlobalConfig& g) { g.resend.max_mb = c.mb; });
    EXPECT_EQ(ResendMaxBytes(), c.bytes) << c.mb;
    EXPECT_EQ(ResendMaxBytes(), c.bytes) << c.mb;  // the second use warns no more
  }
  ASSERT_TRUE(logs.Contains("resend.max_mb 2.5 is not a whole number"));
  // Each case was asked twice above, so one hit per value shows that the warning is not repeated.
  const std::string all = logs.Text();
  for (const char* bad : {"resend.max_mb -1 is", "resend.max_mb 1e+30 is", "resend.max_mb 2.5 is"}) {
    const std::size_t n = testsupport::CountOf(all, bad);
    EXPECT_EQ(n, 1u) << bad;
  }
}

TEST_F(ResendTest, FilesAndDirectoriesItCreatesAreForTheAgentOnly) {
  // With the umask at zero the modes on disk are exactly those the code asked for, so a mode too
  // wide cannot be hidden by the environment.
  testsupport::ZeroUmask umask0;
  const std::string dir = DataDir() + "/deeper";
  StoreBatch(dir, Batch("a", 2));  // creates both directories and the data file
  const std::string data = dir + "/" + std::to_string(kStartSec);
  ASSERT_TRUE(WriteProgress(data, 10));
  StoreThroughBuff(dir + "/1", {});  // a file opened with nothing to add
  struct Case {
    std::string path;
    int mode;
  } cases[] = {
      {DataDir(), 0750}, {dir, 0750}, {data, 0600}, {ProgressPath(data), 0600}, {dir + "/1", 0600},
  };
  for (const auto& c : cases) EXPECT_EQ(testsupport::ModeOf(c.path.c_str()), c.mode) << c.path;
}

// The clock moves only when a test moves it, so the minute between two loss
// reports passes without anything else happening.
class LostReportTest : public CacheTest {
 protected:
  LostReportTest() : CacheTest(false) {}
  void SetUp() override {
    CacheTest::SetUp();
    // The test moves the clock 66 s in all, more than the usual split time of 60; with 3600 the
    // writer stays on the blocked name.
    config::UpdateConfig([](config::GlobalConfig& c) { c.resend.splittime = 3600; });
    storeTimeStamp.store(kStartSec);
    Block();
  }
  // A directory under the current file's name: every write to it fails.
  void Block() { std::filesystem::create_directories(Current()); }
  std::string Current() const { return DataDir() + "/" + std::to_string(kStartSec); }

  // The counts of every "(<n> values lost)" line logged, in order.
  static std::vector<int64_t> Reported(const std::string& text) {
    std::vector<int64_t> out;
    const std::string tail = " values lost)";
    for (auto at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
      // For "(5 values lost)" the nearest bracket to the left is just before the 5, and at - open
      // - 1 is the length of the number.
      const auto open = text.rfind('(', at);
      out.push_back(std::stoll(text.substr(open + 1, at - open - 1)));
    }
    return out;
  }
};

TEST_F(LostReportTest, EveryLostValueIsReportedAtTheMinuteOnResumingOrAtTheStop) {
  testsupport::LogCapture logs;
  StoreBatch(DataDir(), Batch("a", 5));  // the first loss is written at once
  ASSERT_TRUE(logs.Contains("Is a directory (5 values lost)"));
  clock_.Advance(seconds(10));
  StoreBatch(DataDir(), Batch("b", 7));  // within the minute: held

  // Nothing else happens; the minute passes.
  clock_.Advance(seconds(51));
  EXPECT_TRUE(logs.Contains("Is a directory (7 values lost)"));

  clock_.Advance(seconds(5));
  StoreBatch(DataDir(), Batch("c", 3));
  std::filesystem::remove(Current());
  // A write that succeeds also brings out the losses still held, here the 3 of c.
  StoreBatch(DataDir(), Batch("d", 2));  // writing works again
  EXPECT_TRUE(logs.Contains("Is a directory (3 values lost)"));
  EXPECT_EQ(testsupport::ReadFile(Current()), Line(*Value("d0", 1)) + "\n" + Line(*Value("d1", 2)) + "\n");

  std::filesystem::remove(Current());
  Block();
  StoreBatch(DataDir(), Batch("e", 4));
  FlushLostReport();  // the stop
  EXPECT_TRUE(logs.Contains("Is a directory (4 values lost)"));
  // The counts add up to 5 + 7 + 3 + 4 = 19, the number of values lost, so none is missed or told
  // twice.
  EXPECT_EQ(Reported(logs.Text()), (std::vector<int64_t>{5, 7, 3, 4}));
}

// A small file system of its own, mounted when the test runs as root.
class FullDiskTest : public ResendTest {
 protected:
  void SetUp() override {
    ResendTest::SetUp();
    std::filesystem::create_directories(DataDir());
    // A skip here returns from SetUp with mounted_ still false, which keeps TearDown from
    // unmounting something it did not mount.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (::mount("tmpfs", DataDir().c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // The mount has to go before the temporary directory is removed; MNT_DETACH takes it out of
    // the tree even while something still uses it.
    if (mounted_) ::umount2(DataDir().c_str(), MNT_DETACH);
    ResendTest::TearDown();
  }
  bool mounted_ = false;
};

TEST_F(FullDiskTest, AFullDiskLeavesNoPartialLineLogsRarelyAndRecovers) {
  testsupport::LogCapture logs;
  // 200 batches of 40 make 8000 lines, far more than 64 kB can hold.
  for (int i = 0; i < 200; ++i) StoreBatch(DataDir(), Batch("b" + std::to_string(i) + "-", 40));
  // Every file holds whole lines only, all readable.
  std::size_t lines = 0;
  for (const auto& f : Files(DataDir())) {
    const std::string text = testsupport::ReadFile(DataDir() + "/" + f);
    ASSERT_FALSE(text.empty()) << f;
    EXPECT_EQ(text.back(), '\n') << f;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line); ++lines) ASSERT_TRUE(DecodeResendLine(line).ok()) << line;
  }
  // A batch is stored whole or not at all, so the count stays a multiple of 40; a failed write
  // must leave nothing of its batch behind.
  EXPECT_EQ(lines % 40, 0u);
  EXPECT_LT(lines, 200u * 40u);
  ASSERT_TRUE(logs.Contains("[cache][storeThroughBuff] Write data: write "));
  const std::string all = logs.Text();
  std::size_t errors = 0;
  for (auto at = all.find("values lost)"); at != std::string::npos; at = all.find("values lost)", at + 1)) ++errors;
  // The test does not advance the clock, so the losses fall within one minute: the first is
  // written, the later ones are held.
  EXPECT_EQ(errors, 1u);

  // Space comes back: writing resumes without help.
  for (const auto& f : Files(DataDir())) std::filesystem::remove(DataDir() + "/" + f);
  StoreBatch(DataDir(), Batch("after", 3));
  ASSERT_EQ(Files(DataDir()).size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(DataDir() + "/" + Files(DataDir())[0]),
            Line(*Value("after0", 1)) + "\n" + Line(*Value("after1", 2)) + "\n" + Line(*Value("after2", 3)) + "\n");
}

}  // namespace
}  // namespace agent::cache::testing
