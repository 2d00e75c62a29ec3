#include "update/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

#include "catalogue/settings.h"
#include "sys/program_folder.h"
#include "sys/utf8.h"
#include "update/content_decoding.h"
#include "update/header_text.h"
#include "update/system_proxy.h"
#include "update/url_encoding.h"

namespace mirelo {

namespace {

using Clock = std::chrono::steady_clock;

// A piece that is not full yet is handed over once the link has been quiet
// this long, so a stalled host does not keep what has arrived.
constexpr auto kQuietHandOver = std::chrono::seconds(1);

void ensure_curl_ready() {
  // The program's main sets libcurl up before any thread starts; this only
  // counts one more user, and covers callers that did not.
  static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (ready != CURLE_OK) throw HttpError(std::string("cannot set up the HTTP client: ") + curl_easy_strerror(ready));
}

// Reason phrases are meant to be ASCII; bytes that are not valid UTF-8 are
// read as ISO-8859-1 so the text stays printable.
bool is_valid_utf8(std::string_view text) { return invalid_utf8_at(text) == std::string_view::npos; }

std::string as_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// "16 MiB" or "1000 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

bool environment_has(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether the environment names a proxy for addresses of this scheme, in
// which case libcurl takes it (and no_proxy) from there.
bool environment_names_proxy(bool https) {
  if (environment_has("all_proxy") || environment_has("ALL_PROXY")) return true;
  if (https) return environment_has("https_proxy") || environment_has("HTTPS_PROXY");
  return environment_has("http_proxy");
}

// One GET in progress: what the libcurl callbacks share.
struct Transfer {
  Transfer(const HttpOptions& opts, const std::function<void(long)>& response,
           const std::function<void(std::string_view)>& piece)
      : options(opts), on_response(response), on_piece(piece) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const HttpOptions& options;
  const std::function<void(long)>& on_response;
  const std::function<void(std::string_view)>& on_piece;
  CURL* curl = nullptr;
  std::string address;
  std::exception_ptr failure;
  // The header block being received: its status, reason phrase, content
  // codings and whether libcurl will follow it to another address.
  bool in_block = false;
  long block_status = 0;
  bool block_redirects = false;
  std::string reason;
  std::string block_codings;
  bool response_delivered = false;
  long delivered_status = 0;
  Clock::time_point last_data = Clock::now();
  bool timed_out = false;
  char error_text[CURL_ERROR_SIZE] = {};
  // The start of the next piece, when the body so far ends inside it.
  std::string held;
  // The decoded body's bytes so far, and the most it may have.
  std::size_t body_size = 0;
  std::size_t most_body = SIZE_MAX;
  // Undoes the delivered response's content codings; none when it has none,
  // and the body goes straight to take_body.
  std::unique_ptr<ContentDecoding> decoding;
  // Why the body could not be decoded, once it could not.
  std::string decoding_fault;

  std::string current_url() const {
    char* url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url && *url) return url;
    return address;
  }

  long current_status() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // The final response: fail on 400 to 599, else set up the decoding of
  // its body and hand the status over.
  void deliver_response(long status) {
    response_delivered = true;
    delivered_status = status;
    if (status >= 400 && status <= 599) throw HttpStatusError(status, reason, current_url());
    if (!block_codings.empty()) {
      try {
        decoding = std::make_unique<ContentDecoding>(
            block_codings, [this](std::string_view decoded) { take_body(decoded.data(), decoded.size()); });
      } catch (const ContentDecodingError& e) {
        throw HttpError(e.what() + (" for url: " + current_url()));
      }
      if (decoding->passes_through()) decoding.reset();
    }
    if (on_response) on_response(status);
  }

  void start_block(std::string_view status_line) {
    in_block = true;
    block_redirects = false;
    block_status = 0;
    reason.clear();
    block_codings.clear();
    // "HTTP/1.1 404 Not Found": version, status, reason phrase.
    const size_t space = status_line.find(' ');
    if (space == std::string_view::npos) return;
    std::string_view rest = status_line.substr(space + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    size_t digits = 0;
    long status = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 3) {
      status = status * 10 + (rest[digits] - '0');
      ++digits;
    }
    if (digits == 3) block_status = status;
    reason = as_utf8(trimmed(rest.substr(digits)));
  }

  // Hands the body on in full pieces. Whole pieces go straight from
  // libcurl's buffer; only a piece split between two buffers is copied.
  void take_body(const char* data, size_t length) {
    if (length > most_body - body_size) fail("the body is larger than " + size_text(most_body));
    body_size += length;
    if (!held.empty()) {
      const size_t fill = std::min(kHttpPieceSize - held.size(), length);
      held.append(data, fill);
      data += fill;
      length -= fill;
      if (held.size() < kHttpPieceSize) return;
      hand_over_held();
    }
    for (; length >= kHttpPieceSize; data += kHttpPieceSize, length -= kHttpPieceSize) {
      on_piece(std::string_view(data, kHttpPieceSize));
    }
    if (length > 0) {
      held.reserve(kHttpPieceSize);
      held.assign(data, length);
    }
  }

  // Whether the delivered response says its body has no bytes. (The
  // client sends no HEAD.)
  bool declared_empty() const {
    if (delivered_status == 204 || delivered_status == 304) return true;
    curl_off_t length = -1;
    return curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length == 0;
  }

  void hand_over_held() {
    if (held.empty()) return;
    on_piece(held);
    held.clear();
  }

  // Fails the transfer with `text` and the address. What came before the
  // failure is handed over first, as it would be had the body ended there.
  [[noreturn]] void fail(const std::string& text) {
    const HttpError error(text + " for url: " + current_url());
    hand_over_held();
    throw error;
  }

  void end_block() {
    if (!in_block) return;  // trailers after a chunked body
    in_block = false;
    const long status = block_status != 0 ? block_status : current_status();
    const bool informational = status >= 100 && status < 200;
    const bool followed = status >= 300 && status < 400 && block_redirects;
    if (!informational && !followed && !response_delivered) deliver_response(status);
  }
};

size_t abort_transfer(size_t length) { return length == 0 ? 1 : 0; }

size_t on_header(char* buffer, size_t size, size_t count, void* data) {
  auto& transfer = *static_cast<Transfer*>(data);
  const size_t length = size * count;
  transfer.last_data = Clock::now();
  try {
    const std::string_view line(buffer, length);
    if (line.starts_with("HTTP/")) {
      transfer.start_block(line);
    } else if (trimmed(line).empty()) {
      transfer.end_block();
    } else if (transfer.in_block && starts_with_ci(line, "location:")) {
      // libcurl follows a 3xx response whose Location is not empty.
      transfer.block_redirects = !trimmed(line.substr(9)).empty();
    } else if (transfer.in_block && starts_with_ci(line, "content-encoding:")) {
      // Several lines list their codings one after the other.
      if (!transfer.block_codings.empty()) transfer.block_codings += ", ";
      transfer.block_codings += trimmed(line.substr(17));
    }
  } catch (...) {
    transfer.failure = std::current_exception();
    return abort_transfer(length);
  }
  return length;
}

size_t on_body(char* buffer, size_t size, size_t count, void* data) {
  auto& transfer = *static_cast<Transfer*>(data);
  const size_t length = size * count;
  transfer.last_data = Clock::now();
  try {
    if (!transfer.response_delivered) transfer.deliver_response(transfer.current_status());
    if (transfer.decoding) {
      transfer.decoding->take(std::string_view(buffer, length));
    } else {
      transfer.take_body(buffer, length);
    }
  } catch (const ContentDecodingError& e) {
    // A fault of the body, not of a callback: reported as libcurl's own
    // faults are, after what was decoded before it.
    transfer.decoding_fault = e.what();
    return abort_transfer(length);
  } catch (...) {
    transfer.failure = std::current_exception();
    return abort_transfer(length);
  }
  // Time spent writing is no wait for data.
  transfer.last_data = Clock::now();
  return length;
}

int on_progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(data);
  // libcurl may report progress once more after a callback has failed the
  // transfer; the piece that callback threw on is still held then, and a
  // failed transfer hands nothing more over.
  if (transfer.failure || !transfer.decoding_fault.empty()) return 1;
  const auto quiet = Clock::now() - transfer.last_data;
  if (quiet >= kQuietHandOver && !transfer.held.empty()) {
    try {
      transfer.hand_over_held();
    } catch (...) {
      transfer.failure = std::current_exception();
      return 1;
    }
  }
  if (quiet >= std::chrono::seconds(transfer.options.timeout_seconds)) {
    transfer.timed_out = true;
    return 1;
  }
  return 0;
}

// Runs once a connection stands, before the request goes out: from here
// on the wait for data is timed.
int on_connected(void* data, char*, char*, int, int) {
  static_cast<Transfer*>(data)->last_data = Clock::now();
  return CURL_PREREQFUNC_OK;
}

template <typename Value>
void set_option(CURL* curl, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(curl, option, value);
  if (code != CURLE_OK) {
    throw HttpError(std::string("cannot set up the HTTP client: ") + curl_easy_strerror(code));
  }
}

void use_system_proxy(CURL* curl, bool https) {
  if (environment_names_proxy(https)) return;
  const std::optional<SystemProxy> proxy = system_proxy_for(https ? "https" : "http");
  if (!proxy) return;
  set_option(curl, CURLOPT_PROXY, proxy->proxy.c_str());
  std::string exceptions;
  for (const std::string& entry : proxy->exceptions) {
    if (!exceptions.empty()) exceptions += ',';
    exceptions += entry;
  }
  if (exceptions.empty()) return;
  // Setting the list replaces the environment's; keep both.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (environment_has(name)) {
      exceptions += ',';
      exceptions += std::getenv(name);
      break;
    }
  }
  set_option(curl, CURLOPT_NOPROXY, exceptions.c_str());
}

// Clears every option of a transfer once it is over, so that the handle
// keeps no pointer into it and the next transfer starts from libcurl's
// defaults.
class ResetAfterwards {
 public:
  explicit ResetAfterwards(CURL* curl) : curl_(curl) {}
  ~ResetAfterwards() { curl_easy_reset(curl_); }
  ResetAfterwards(const ResetAfterwards&) = delete;
  ResetAfterwards& operator=(const ResetAfterwards&) = delete;

 private:
  CURL* curl_;
};

// One transfer on the client's handle. The handle comes with whatever the
// earlier transfers left in its caches (connections, TLS sessions, host
// names, the certificate store), never with their options: all of them are
// set here again.
void perform(CURL* curl, const std::string& url, Transfer& transfer) {
  const ResetAfterwards reset(curl);
  transfer.curl = curl;
  transfer.address = encode_url(url);
  const HttpOptions& options = transfer.options;
  const bool https = starts_with_ci(transfer.address, "https://");
  static const std::string user_agent = std::string("Mirelo/") + MIRELO_VERSION;

  set_option(curl, CURLOPT_ERRORBUFFER, transfer.error_text);
  set_option(curl, CURLOPT_URL, transfer.address.c_str());
  set_option(curl, CURLOPT_HTTPGET, 1L);
  set_option(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set_option(curl, CURLOPT_FOLLOWLOCATION, 1L);
  set_option(curl, CURLOPT_MAXREDIRS, 30L);
  // HTTP/1.1: the status error names the reason phrase, which HTTP/2 lacks.
  set_option(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // The codings are announced, and undone here (ContentDecoding) rather
  // than by libcurl, which does not notice a compressed stream cut short.
  set_option(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, zstd");
  set_option(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set_option(curl, CURLOPT_USERAGENT, user_agent.c_str());
  set_option(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  set_option(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set_option(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    // Only the given file is trusted, not the system's certificate folder.
    set_option(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    set_option(curl, CURLOPT_PROXY_CAINFO, options.ca_file.c_str());
    set_option(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set_option(curl, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  }
  set_option(curl, CURLOPT_CONNECTTIMEOUT, options.timeout_seconds);
  set_option(curl, CURLOPT_NOSIGNAL, 1L);
  set_option(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set_option(curl, CURLOPT_HEADERFUNCTION, on_header);
  set_option(curl, CURLOPT_HEADERDATA, &transfer);
  set_option(curl, CURLOPT_WRITEFUNCTION, on_body);
  set_option(curl, CURLOPT_WRITEDATA, &transfer);
  set_option(curl, CURLOPT_NOPROGRESS, 0L);
  set_option(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  set_option(curl, CURLOPT_XFERINFODATA, &transfer);
  set_option(curl, CURLOPT_PREREQFUNCTION, on_connected);
  set_option(curl, CURLOPT_PREREQDATA, &transfer);
  use_system_proxy(curl, https);

  transfer.last_data = Clock::now();
  const CURLcode code = curl_easy_perform(curl);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (!transfer.decoding_fault.empty()) transfer.fail(transfer.decoding_fault);
  if (transfer.timed_out) {
    transfer.fail("Read timed out: no data arrived for " + std::to_string(options.timeout_seconds) + " seconds");
  }
  if (code != CURLE_OK) transfer.fail(transfer.error_text[0] != '\0' ? transfer.error_text : curl_easy_strerror(code));
  if (!transfer.response_delivered) transfer.deliver_response(transfer.current_status());
  if (transfer.decoding) {
    try {
      transfer.decoding->finish(transfer.declared_empty());
    } catch (const ContentDecodingError& e) {
      transfer.fail(e.what());
    }
  }
  transfer.hand_over_held();
}

}  // namespace

HttpOptions program_http_options() { return HttpOptions{resource_path("cacert.pem"), 60}; }

HttpStatusError::HttpStatusError(long status, const std::string& reason, const std::string& url)
    : HttpError(std::to_string(status) + (status < 500 ? " Client Error: " : " Server Error: ") + reason +
                " for url: " + url),
      status_(status) {}

// One easy handle for all transfers of a client, rather than one each: the
// handle holds libcurl's connection cache (with a CONNECT tunnel), its TLS
// session-ID cache, its DNS cache and, in the multi handle it makes for
// itself, the certificate store read from the CA file. A client is used by
// one thread at a time, so the caches have one owner and need no lock.
void HttpClient::EasyCleanup::operator()(void* curl) const { curl_easy_cleanup(curl); }

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {}

void* HttpClient::easy_handle() {
  if (!curl_) {
    ensure_curl_ready();
    curl_.reset(curl_easy_init());
    if (!curl_) throw HttpError("cannot set up the HTTP client");
  }
  return curl_.get();
}

void HttpClient::get(const std::string& url, const std::function<void(long status)>& on_response,
                     const std::function<void(std::string_view piece)>& on_piece) {
  Transfer transfer(options_, on_response, on_piece);
  perform(easy_handle(), url, transfer);
}

std::string HttpClient::get_body(const std::string& url, std::size_t most_bytes) {
  std::string body;
  const std::function<void(long)> on_response;
  const std::function<void(std::string_view)> on_piece = [&body, most_bytes](std::string_view piece) {
    // The transfer fails before the body passes most_bytes; the string's
    // room grows by doubling, but never past that.
    if (body.capacity() - body.size() < piece.size()) {
      body.reserve(std::min(most_bytes, std::max(body.size() + piece.size(), 2 * body.capacity())));
    }
    body.append(piece);
  };
  Transfer transfer(options_, on_response, on_piece);
  transfer.most_body = most_bytes;
  perform(easy_handle(), url, transfer);
  return body;
}

}  // namespace mirelo
