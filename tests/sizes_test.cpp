/*
 * Checks how byte counts are shown in binary units with two decimals, that the locale's decimal
 * separator is ignored, and how megabytes become whole bytes.
 */
#include "catalogue/sizes.h"

#include <gtest/gtest.h>

#include <clocale>

namespace mirelo {
namespace {

TEST(FormatSize, Thresholds) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1152, "1.12 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {mb_to_bytes(209), "209.00 MB"},
      {mb_to_bytes(855), "855.00 MB"},
      {mb_to_bytes(5167), "5.05 GB"},
  };
  // 1048575 bytes is 1023.999 KB: the unit is picked from the bytes before rounding, so it prints
  // 1024.00 KB rather than 1.00 MB.
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(FormatSize, IgnoresTheLocaleDecimalSeparator) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "pt_BR.UTF-8")) {
    GTEST_SKIP() << "no comma-decimal locale installed";
  }
  EXPECT_EQ(format_size(1536), "1.50 KB");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(MbToBytes, CutsFractionsOfAByte) {
  EXPECT_EQ(mb_to_bytes(209), 209LL * 1048576);
  EXPECT_EQ(mb_to_bytes(0), 0);
  EXPECT_EQ(mb_to_bytes(1.5), 1572864);
  // 0.0000001 MB is about 0.1 byte, which is cut to 0.
  EXPECT_EQ(mb_to_bytes(0.0000001), 0);
  EXPECT_EQ(mb_to_bytes(5167), 5167LL * 1048576);
}

}  // namespace
}  // namespace mirelo
