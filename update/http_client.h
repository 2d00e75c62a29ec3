// The HTTP client of the file transfers: one GET per call, on libcurl.
//
// A client keeps one libcurl easy handle, made on first use, for all of its
// calls: consecutive calls to the same host reuse the open connection (and
// a proxy tunnel), the TLS session and the certificate file as read once,
// and a connection the host has closed meanwhile is replaced by a new one.
// Every call sets all of its options again, so what is said below holds
// for each call alone; a call that failed leaves the client usable. A
// client belongs to one thread at a time.
//
// One attempt, no retries. Redirects are followed, at most 30, and only to
// http and https addresses. TLS is always verified, peer and host name,
// against the certificate file of the options. The content codings gzip
// (also as x-gzip), deflate and zstd are announced, and the client decodes
// the bodies sent with them itself (see content_decoding.h): a compressed
// stream that has not reached its end when the body ends is an error, even
// when the body is as long as its Content-Length said, and so is a coding
// that was not announced. Addresses are plain text and are percent-encoded
// when sent (see encode_url).
// Proxies named by the environment (https_proxy, HTTPS_PROXY, http_proxy,
// all_proxy, no_proxy) are used; when it names none, the system's proxy
// settings are (see system_proxy_for).
//
// The time-out bounds connecting and each wait for data, not the whole
// transfer: a transfer fails when no byte has arrived for that long.
//
// A final status from 400 to 599 throws HttpStatusError; every other
// failure (connection, TLS, time-out, too many redirects, a body cut short
// of its length or a chunked body that never ends, a body that cannot be
// decoded or whose compressed stream is cut short, a whole body larger than
// its limit) throws HttpError.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mirelo {

struct HttpOptions {
  std::string ca_file;        // PEM file of the trusted certificate authorities
  long timeout_seconds = 60;  // for connecting and for each wait for data
};

// What the program's transfers use: "cacert.pem" beside the program, 60 s.
HttpOptions program_http_options();

class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A final status from 400 to 599. Its text names the status, the reason
// phrase of the status line and the final address, for example
// "404 Client Error: Not Found for url: https://host/path".
class HttpStatusError : public HttpError {
 public:
  HttpStatusError(long status, const std::string& reason, const std::string& url);
  long status() const { return status_; }

 private:
  long status_;
};

// Bodies are handed over in pieces of this many bytes.
inline constexpr std::size_t kHttpPieceSize = 8192;

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options);

  // One streamed GET of `url`. `on_response` runs once, with the final
  // status after redirects, as soon as its headers are in and before any
  // piece of the body; a status from 400 to 599 throws HttpStatusError
  // instead, before anything is handed over. `on_piece` then runs for each
  // piece of the decoded body, in order: pieces of kHttpPieceSize bytes,
  // whatever the network or the decoder gave at a time, the last one
  // shorter and none empty. At most one piece is held back. A shorter
  // piece comes before the end only when the link has been quiet for a
  // second (so that what has arrived is not held while the host stalls),
  // and when the transfer fails: every byte received is handed over before
  // the error is thrown. An exception thrown by a callback ends the
  // transfer and reaches the caller unchanged.
  void get(const std::string& url, const std::function<void(long status)>& on_response,
           const std::function<void(std::string_view piece)>& on_piece);

  // One GET of `url`; the whole decoded body. A body of more than
  // `most_bytes` fails the transfer once it passes them, with for example
  // "the body is larger than 16 MiB for url: https://host/path", so that
  // the memory it takes stays bounded whatever the host sends.
  std::string get_body(const std::string& url, std::size_t most_bytes);

 private:
  // libcurl's easy handle (a CURL*), made by the first call.
  struct EasyCleanup {
    void operator()(void* curl) const;
  };
  void* easy_handle();

  HttpOptions options_;
  std::unique_ptr<void, EasyCleanup> curl_;
};

}  // namespace mirelo
