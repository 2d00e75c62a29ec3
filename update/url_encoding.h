// Addresses as the program writes them, made fit to be sent.
#pragma once

#include <string>
#include <string_view>

namespace mirelo {

// The program's addresses are plain text: a catalogue file's address is the
// download base followed by the file's own name, blanks, "#", "%" and
// non-ASCII letters included. This percent-encodes (UTF-8, upper-case hex)
// every byte of the path and the query that may not stand in an address as
// it is, so that the server receives the name exactly as written. "%" and
// "#" are always taken literally: an address carries no fragment and no
// escapes of its own. The first "?" starts the query. A host name that is
// not plain ASCII is converted with IDNA ("bücher.example" becomes
// "xn--bcher-kva.example"); the rest of the scheme and host part stays as
// it is. Throws std::runtime_error for a host name IDNA cannot convert.
std::string encode_url(std::string_view url);

}  // namespace mirelo
