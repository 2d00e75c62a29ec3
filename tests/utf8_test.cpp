#include "sys/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace mirelo::testing {
namespace {

using namespace std::string_literals;
constexpr auto kValid = std::string_view::npos;

TEST(Utf8, TheFirstByteThatBreaksStrictUtf8) {
  const struct {
    std::string bytes;
    size_t at;
  } cases[] = {
      {"", kValid},
      {"plain ASCII \x7F with a NUL \0 inside"s, kValid},
      {"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", kValid},
      {"ab\x80", 2},                 // a continuation byte alone
      {"\xC0\xAF", 0},               // overlong two-byte form
      {"\xC1\xBF", 0},
      {"x\xE0\x9F\xBF", 1},          // overlong three-byte form
      {"\xED\xA0\x80", 0},           // an encoded surrogate
      {"\xF0\x8F\xBF\xBF", 0},       // overlong four-byte form
      {"\xF4\x90\x80\x80", 0},       // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"ok \xE2\x82", 3},            // cut short by the end
      {"\xE2\x82 more", 0},          // cut short by an ASCII byte
      {"\xC3\xA7\xC3", 2},
      {"\xF0\x9F\x8E", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_utf8_at(c.bytes), c.at) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace mirelo::testing
