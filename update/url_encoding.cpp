/*
 * Makes a program-written address fit to send. The text up to "://" is kept as it is, and the host
 * is converted to its IDNA ASCII form. The path and query are then percent-encoded byte by byte.
 * Without "://", the whole address is treated as path and query.
 */
#include "update/url_encoding.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace mirelo {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_sub_delim(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// Characters that stand as they are in a path ("/" included) and, with
// "?", in a query.
bool may_stand(unsigned char c, bool in_query) {
  return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '/' || (in_query && c == '?');
}

void append_encoded(std::string& out, std::string_view part, bool in_query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    if (may_stand(c, in_query)) {
      out += ch;
    } else {
      out += '%';
      // The high nibble comes first, then the low one: a blank (0x20) becomes "%20", "#" becomes
      // "%23", and "é" (UTF-8 C3 A9) becomes "%C3%A9".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The host name in its ASCII form. Done here rather than left to libcurl,
// whose conversion reads the host in the process's locale, which is "C" in
// this program.
std::string ascii_host(std::string_view host) {
  if (is_ascii(host)) return std::string(host);
  const std::string name(host);
  const auto* input = reinterpret_cast<const uint8_t*>(name.c_str());
  uint8_t* output = nullptr;
  // Non-transitional processing is tried first; if it fails, transitional processing is tried
  // before giving up.
  int result = idn2_lookup_u8(input, &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (result != IDN2_OK) result = idn2_lookup_u8(input, &output, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  if (result != IDN2_OK) {
    throw std::runtime_error("cannot convert the host name '" + name + "': " + idn2_strerror(result));
  }
  // The output is allocated by libidn2, so it is copied before idn2_free releases it.
  std::string converted(reinterpret_cast<const char*>(output));
  idn2_free(output);
  return converted;
}

// "user@host:port" with the host in its ASCII form. Addresses in brackets
// (IPv6) stay as they are.
std::string ascii_authority(std::string_view authority) {
  // The last "@" ends the user part, so an "@" inside the user part stays there.
  const size_t at = authority.rfind('@');
  const size_t host_start = at == std::string_view::npos ? 0 : at + 1;
  std::string_view host = authority.substr(host_start);
  if (host.empty() || host.front() == '[') return std::string(authority);
  // The last colon starts the port: "bücher.example:8080" splits into the host and ":8080". With
  // no colon, the whole rest is the host.
  const size_t colon = host.rfind(':');
  const std::string_view port = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  host = host.substr(0, colon);
  return std::string(authority.substr(0, host_start)) + ascii_host(host) + std::string(port);
}

}  // namespace

std::string encode_url(std::string_view url) {
  std::string out;
  out.reserve(url.size() + 16);
  size_t rest = 0;
  if (const size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    const size_t authority_start = scheme_end + 3;
    // The authority runs to the first "/" or "?", or to the end of the address when there is
    // neither.
    const size_t authority_end = url.find_first_of("/?", authority_start);
    rest = authority_end == std::string_view::npos ? url.size() : authority_end;
    out.append(url.substr(0, authority_start));
    out.append(ascii_authority(url.substr(authority_start, rest - authority_start)));
  }
  std::string_view tail = url.substr(rest);
  // Only the first "?" splits the tail; any later "?" stands as it is in the query.
  const size_t query_start = tail.find('?');
  append_encoded(out, tail.substr(0, query_start), false);
  if (query_start != std::string_view::npos) {
    out += '?';
    append_encoded(out, tail.substr(query_start + 1), true);
  }
  return out;
}

}  // namespace mirelo
