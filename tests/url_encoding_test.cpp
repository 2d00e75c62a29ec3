/*
 * Checks encode_url against a table of URLs. In path and query, the characters - . _ ~ ! $ & ' ( )
 * * + , ; = : @ pass through, while blanks, #, %, quotes, angle brackets, backslash, braces,
 * brackets and non-ASCII bytes become %XX of their UTF-8 bytes. The host keeps its port, user
 * part, IPv6 brackets and IPv4 form. A non-ASCII host name is lowercased and converted by IDNA, as
 * BÜCHER becomes xn--bcher-kva, and one that cannot be converted throws std::runtime_error.
 */
#include "update/url_encoding.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mirelo::testing {
namespace {

TEST(EncodeUrl, PathAndQueryAreEncodedTheHostIsMadeAscii) {
  struct Case {
    std::string url;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"https://host/varenta-pro/Plain.nkx", "https://host/varenta-pro/Plain.nkx"},
      {"https://host/varenta-pro/A B.nkx", "https://host/varenta-pro/A%20B.nkx"},
      {"https://host/p/#2 100%.nkx", "https://host/p/%232%20100%25.nkx"},
      {"https://host/p/Flügel.nkx", "https://host/p/Fl%C3%BCgel.nkx"},
      {"https://host/p/a\"<>\\^`{|}[].nkx", "https://host/p/a%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D.nkx"},
      {"https://host/p/keep-._~!$&'()*+,;=:@.nkx", "https://host/p/keep-._~!$&'()*+,;=:@.nkx"},
      {"https://host/p/a b?x=1 2&y=a?b#c", "https://host/p/a%20b?x=1%202&y=a?b%23c"},
      {"https://host:8443/a b", "https://host:8443/a%20b"},
      {"https://host", "https://host"},
      {"https://host?q=a b", "https://host?q=a%20b"},
      {"https://bücher.example/a", "https://xn--bcher-kva.example/a"},
      {"https://BÜCHER.example:8443/a", "https://xn--bcher-kva.example:8443/a"},
      {"https://user@bücher.example/a", "https://user@xn--bcher-kva.example/a"},
      {"https://[::1]:8443/a b", "https://[::1]:8443/a%20b"},
      {"https://127.0.0.1:5/a%b", "https://127.0.0.1:5/a%25b"},
  };
  // The input URL is streamed into the failure message, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(encode_url(c.url), c.sent) << c.url;
}

TEST(EncodeUrl, AHostNameIdnaCannotConvertIsAnError) {
  // The two adjacent literals stop the hex escape from taking the following b as another hex
  // digit.
  EXPECT_THROW(encode_url("https://a\xff" "b.example/x"), std::runtime_error);
}

}  // namespace
}  // namespace mirelo::testing
