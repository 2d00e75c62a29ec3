/*
 * Trims and lowercases header text byte by byte; only A to Z count as letters, so any other byte,
 * UTF-8 included, passes through unchanged.
 */
#include "update/header_text.h"

namespace mirelo {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only the text side is lowered, so a prefix holding capitals never matches: "Location: x"
    // matches "location:".
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace mirelo
