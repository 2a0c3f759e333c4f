#include "common/base/result.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace common {
namespace {

// A Status says nothing of a value, so it must not turn into a Result: an ok
// one would become a failure without a text.
static_assert(!std::is_convertible_v<Status, Result<int>>);
static_assert(!std::is_constructible_v<Result<int>, Status>);

TEST(Result, FailureBecomesAFailedStatusOrResult) {
  const Status st = Status::Error("disk gone");
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "disk gone");
  const Result<std::string> r = Failure(st.error());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "disk gone");
  const Result<std::string> v = std::string("x");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "x");
  EXPECT_TRUE(Status().ok());
}

}  // namespace
}  // namespace common
