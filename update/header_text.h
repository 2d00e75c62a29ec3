// Small text helpers for HTTP header lines, which are ASCII by rule.
#pragma once

#include <string>
#include <string_view>

namespace mirelo {

// `text` without the blanks, tabs and line ends around it.
std::string_view trimmed(std::string_view text);

// `text` with A to Z in lower case; other bytes as they are.
std::string ascii_lower(std::string_view text);

// Whether `text` begins with `prefix`, which is in lower case, A to Z in
// `text` read as a to z.
bool starts_with_ci(std::string_view text, std::string_view prefix);

}  // namespace mirelo
