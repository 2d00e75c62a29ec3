/*
 * Scans once: an ASCII byte passes alone, a lead byte sets the sequence length and its second
 * byte's range, later bytes must be 80 to BF; a failure reports the lead byte's position.
 */
#include "sys/utf8.h"

namespace mirelo {

std::size_t invalid_utf8_at(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned min_second = 0x80, max_second = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) min_second = 0xA0;  // no overlong forms
      if (b0 == 0xED) max_second = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) min_second = 0x90;
      if (b0 == 0xF4) max_second = 0x8F;  // nothing beyond U+10FFFF
    } else {
      // Stray continuation bytes (80 to BF), C0, C1 and F5 upward are no lead byte.
      return i;
    }
    for (std::size_t k = 1; k < length; ++k) {
      // A truncated sequence fails at its lead byte: "E2 82" at the end gives E2's position.
      if (i + k >= n) return i;
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      const unsigned lo = k == 1 ? min_second : 0x80, hi = k == 1 ? max_second : 0xBF;
      if (b < lo || b > hi) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

}  // namespace mirelo
