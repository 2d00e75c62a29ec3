/*
 * Checks the percent helpers against fixed tables. piece_percent and file_done_percent take done /
 * total in double, multiply by 100 and drop the fraction. shown_percent drops the fraction, then
 * limits the result to 0–100, and gives no value for NaN or infinity.
 */
#include "update/progress_percent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mirelo::testing {
namespace {

TEST(ProgressPercent, DoublePrecisionQuotientTimesHundredWithTheFractionDropped) {
  struct Case {
    std::int64_t done;
    std::int64_t total;
    long long piece;
    long long file_done;
  };
  // With total 0, piece_percent gives 0 but file_done_percent gives 100. 29/100 gives 28 because
  // the double quotient times 100 falls just below 29, and 57/100 gives 56 the same way.
  const std::vector<Case> cases = {
      {0, 100, 0, 0},         {1, 3, 33, 33},        {2, 3, 66, 66},
      {29, 100, 28, 28},      {57, 100, 56, 56},     {100, 100, 100, 100},
      {150, 100, 150, 150},   {7, 0, 0, 100},        {0, 0, 0, 100},
      {5368709120LL, 5368709121LL, 99, 99},  // sizes beyond 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(piece_percent(c.done, c.total), c.piece) << c.done << "/" << c.total;
    EXPECT_EQ(file_done_percent(c.done, c.total), c.file_done) << c.done << "/" << c.total;
  }
}

TEST(ProgressPercent, ShownPercentDropsTheFractionThenLimits) {
  struct Case {
    double percent;
    int shown;
  };
  for (const Case& c : std::vector<Case>{
           {-5, 0}, {-0.5, 0}, {0, 0}, {42.9, 42}, {99.99, 99}, {100, 100}, {150, 100}, {1e300, 100}, {-1e300, 0}}) {
    EXPECT_EQ(shown_percent(c.percent), c.shown) << c.percent;
  }
  EXPECT_FALSE(shown_percent(std::nan("")).has_value());
  EXPECT_FALSE(shown_percent(std::numeric_limits<double>::infinity()).has_value());
}

}  // namespace
}  // namespace mirelo::testing
