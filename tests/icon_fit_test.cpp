/*
 * Checks icon_shrink_factor against a table: for an oversized icon it is the larger side divided
 * by max_size and rounded up, such as 300 over 56 giving 6, and empty when the icon already fits,
 * is empty, or max_size is zero.
 */
#include "app/icon_fit.h"

#include <gtest/gtest.h>

namespace mirelo {
namespace {

TEST(IconFit, ShrinkFactors) {
  struct Case {
    int width, height, max_size;
    std::optional<int> factor;
  };
  const Case cases[] = {
      {512, 512, 28, 19}, {512, 512, 56, 10},  {1024, 1024, 28, 37}, {1024, 1024, 56, 19}, {29, 29, 28, 2},
      {300, 100, 56, 6},  {100, 300, 56, 6},   {57, 10, 56, 2},      {28, 28, 28, {}},     {56, 20, 56, {}},
      {0, 0, 28, {}},     {512, 512, 512, {}}, {512, 512, 0, {}},    {512, 512, -5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.max_size));
    EXPECT_EQ(icon_shrink_factor(c.width, c.height, c.max_size), c.factor);
  }
}

}  // namespace
}  // namespace mirelo
