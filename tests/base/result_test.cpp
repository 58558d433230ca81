/*
 * Checks that a Result holds either a value or an error, even when both have the same type, that
 * it works with move-only values and with void, and that reading the value of an error ends the
 * process with exit code 101.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestrano::base {
namespace {

// Example: '7' gives 7, since '7' - '0' is 7; 'x' gives the error "not a digit: x".
Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

TEST(Result, CarriesValueOrErrorEvenWhenBothHaveOneType) {
  auto ok = parse_digit('7');
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit: x");
  EXPECT_EQ(bad.value_or(-1), -1);

  // With one type for both, only wrapping in unexpected makes an error.
  Result<std::string, std::string> same_value("value");
  Result<std::string, std::string> same_error(unexpected(std::string("error")));
  EXPECT_TRUE(same_value.has_value());
  EXPECT_FALSE(same_error.has_value());
  EXPECT_EQ(same_error.error(), "error");
}

TEST(Result, MoveOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>, int> owned(std::make_unique<int>(3));
  // Calling value() on the moved Result lets the move-only pointer be taken out.
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 3);
  Result<void, std::string> done;
  EXPECT_TRUE(done);
  Result<void, std::string> failed = unexpected(std::string("no"));
  EXPECT_EQ(failed.error(), "no");
}

TEST(Result, WrongAccessEndsTheProcess) {
  EXPECT_EXIT((void)parse_digit('x').value(), ::testing::ExitedWithCode(101),
              "Bug: value of a result that holds an error");
}

}  // namespace
}  // namespace kestrano::base
