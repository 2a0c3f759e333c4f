#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "agent/cache/resend_line.h"
#include "tests/agent/cache/cache_fixture.h"
#include "tests/support/log_capture.h"

namespace agent::cache::testing {
namespace {

using std::chrono::seconds;

funcs::MetricList Batch(const std::string& prefix, int n) {
  funcs::MetricList out;
  for (int i = 0; i < n; ++i) out.push_back(Value(prefix + std::to_string(i), i + 1));
  return out;
}

std::string Line(const funcs::MetricValue& v) {
  std::string out;
  AppendResendLine(&out, v);
  return out;
}

class ResendTest : public CacheTest {
 protected:
  // A closed data file in `dir` started `age` seconds ago, holding `values`.
  std::string ClosedFile(const std::string& dir, int64_t age, const funcs::MetricList& values) {
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + std::to_string(common::UnixSeconds() - age);
    StoreThroughBuff(path, values);
    return path;
  }
};

TEST(ResendLine, CanonicalFormOmitsZeroMembersAndEscapes) {
  funcs::MetricValue v;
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
  EXPECT_EQ(Line(funcs::MetricValue{}), "{}");
  funcs::MetricValue only_value;
  only_value.Value = 1e21;
  EXPECT_EQ(Line(only_value), R"({"Value":1e+21})");
}

TEST(ResendLine, EveryFloatClassReadsBack) {
  const double cases[] = {5e-324, 1e-7, 1e-6, 0.1, -123.456, 42, 1e20, 1e21, 1.7976931348623157e308, -0.0};
  for (double d : cases) {
    funcs::MetricValue v;
    v.Metric = "m";
    v.Value = d;
    const auto back = DecodeResendLine(Line(v));
    ASSERT_TRUE(back.ok()) << d << ": " << back.error();
    EXPECT_EQ(back->Value, d) << Line(v);  // -0 is a zero value and reads back as 0
  }
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    funcs::MetricValue v;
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
    ASSERT_EQ(fast.ok(), general.ok()) << line << " general: " << general.error();
    if (!fast.ok()) continue;
    EXPECT_EQ(Line(*fast), Line(*general)) << line;
  }
  EXPECT_EQ(DecodeResendLine(R"({"Metric":"a\u003cb"})")->Metric, "a<b");
}

TEST_F(ResendTest, BatchesWithinTheSplitTimeShareAFile) {
  StoreBatch(DataDir(), Batch("a", 1));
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
  clock_.Advance(seconds(10));
  StoreBatch(DataDir(), Batch("m", 1));
  EXPECT_EQ(testsupport::ReadFile(DataDir() + "/" + std::to_string(kStartSec)), Line(*Value("m0")) + "\n");
}

TEST_F(ResendTest, OpenClosedAndExpiredFiles) {
  testsupport::LogCapture logs;
  const std::string open_file = ClosedFile(DataDir(), 60, Batch("o", 1));
  ClosedFile(DataDir(), 61, Batch("c", 1));
  ClosedFile(DataDir(), 3600, Batch("c", 1));
  const std::string expired = ClosedFile(DataDir(), 3601, Batch("e", 1));
  testsupport::WriteFile(DataDir() + "/junk", "");
  // Read back as another name ("0…" -> "…"), so it is not a data file.
  const std::string padded = DataDir() + "/0" + std::to_string(kStartSec - 100);
  testsupport::WriteFile(padded, "");
  EXPECT_EQ(getFileNameArr(common::UnixSeconds(), DataDir()), (std::vector<int64_t>{kStartSec - 3600, kStartSec - 61}));
  EXPECT_FALSE(std::filesystem::exists(expired));
  EXPECT_TRUE(std::filesystem::exists(open_file));
  EXPECT_TRUE(getFileNameArr(common::UnixSeconds(), dir_ / "missing").empty());
  EXPECT_TRUE(logs.Contains("[cache][getFileNameArr] Invalid file Name: junk"));
  EXPECT_TRUE(logs.Contains("[cache][getFileNameArr] Invalid file Name: 0" + std::to_string(kStartSec - 100)));
  EXPECT_TRUE(std::filesystem::exists(padded));
}

TEST_F(ResendTest, LargeFileGoesOutInBatchesOfAThousandThenIsRemoved) {
  const std::string path = ClosedFile(DataDir(), 100, Batch("v", 2500));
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
  EXPECT_EQ(text, Line(*values[0]) + "\n\n" + Line(*values[2]) + "\n");
  {
    std::ofstream f(path, std::ios::app);
    f << "{\"Metric\":\"trunc";  // cut off in the middle of the last line
  }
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
  EXPECT_EQ(LatestFileName.load(), kStartSec - 200);
  EXPECT_TRUE(Files(DataDir()).empty());
}

}  // namespace
}  // namespace agent::cache::testing
