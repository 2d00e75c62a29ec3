// A real HTTPS server inside the test process, on cpp-httplib's SSLServer,
// bound to 127.0.0.1 on a free port and running until it is destroyed.
//
// Its certificate is made when it starts. The ordinary one covers
// test_server_names() and is signed by the authority the test programs
// trust (TestCa::trusted(), whose file ca_file() names), so the program's
// own transfers, which trust the cacert.pem beside the executable, accept
// it. The other kinds make TLS fail.
//
// Routes match the request's decoded path exactly, for any method; a path
// without a route gets 404. Every request is recorded with its target as
// sent (percent-encoding included) and its headers. Handlers run on the
// server's own threads.
//
//   HttpsServer server;
//   server.serve_bytes("/files/a b.nkx", "hello");
//   client.get_body(server.url("/files/a b.nkx"));   // the client encodes the blank
//   server.requests().back().target;                 // "/files/a%20b.nkx"
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_pki.h"

namespace mirelo::testing {

enum class ServerCertificate {
  trusted,     // test_server_names(), signed by the trusted authority
  untrusted,   // the same names, signed by an authority nobody trusts
  wrong_host,  // signed by the trusted authority for "wrong-host.example" only
  expired,     // test_server_names(), trusted authority, expired yesterday
};

enum class ContentCoding { gzip, x_gzip, deflate, raw_deflate, zstd };

// One request as the server received it.
struct ReceivedRequest {
  std::string method;
  std::string target;  // as sent: path and query, percent-encoded
  std::string path;    // decoded
  httplib::Headers headers;

  std::string header(const std::string& name) const;
};

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit HttpsServer(ServerCertificate certificate = ServerCertificate::trusted);
  // A server with a certificate made elsewhere (for an authority of its own).
  explicit HttpsServer(const PemCertificate& certificate);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path` as it is: plain text, the
  // way the program writes its addresses.
  std::string url(const std::string& path) const;
  // The same with the host name "localhost".
  std::string localhost_url(const std::string& path) const;
  // The PEM file of the authority that trusts the ordinary certificate.
  static std::string ca_file();

  // Adds or replaces the route of `path` (decoded, exact).
  void route(const std::string& path, Handler handler);

  // Ready-made routes. Bodies are "application/octet-stream".
  // 200 with `bytes` and their Content-Length.
  void serve_bytes(const std::string& path, const std::string& bytes);
  // `status` with `body`; cpp-httplib writes the standard reason phrase.
  void serve_status(const std::string& path, int status, const std::string& body = "");
  // `hops` redirects (302) in a row: `path`, then `path`/2 ... `path`/<hops>,
  // the last of which points at `final_url`.
  void serve_redirect_chain(const std::string& path, int hops, const std::string& final_url);
  // `bytes` compressed, with the matching Content-Encoding.
  void serve_encoded(const std::string& path, const std::string& bytes, ContentCoding coding);
  // `body` as it is, whole, with its Content-Length and one Content-Encoding
  // line for each of `codings` (for example a compressed body cut short, or
  // one compressed twice).
  void serve_with_codings(const std::string& path, const std::string& body, const std::vector<std::string>& codings);
  // `body` as it is, with one Content-Encoding line for each of `codings`,
  // neither a Content-Length nor chunks: the body ends when the server
  // closes the connection.
  void serve_until_close(const std::string& path, const std::string& body, const std::vector<std::string>& codings);
  // `bytes` in chunks of `chunk_size`, ended by the last chunk.
  void serve_chunked(const std::string& path, const std::string& bytes, std::size_t chunk_size);
  // Announces `declared_length` bytes, sends `bytes` (fewer) and closes.
  void serve_cut_short(const std::string& path, const std::string& bytes, std::size_t declared_length);
  // Sends `bytes` as chunks, then closes without the last chunk.
  void serve_unterminated_chunked(const std::string& path, const std::string& bytes);
  // Announces `declared_length` bytes, sends `first_bytes`, then sends
  // nothing more until the server stops.
  void serve_stalled(const std::string& path, const std::string& first_bytes, std::size_t declared_length);
  // Answers nothing at all (not even the status line) until the server stops.
  void serve_silence(const std::string& path);
  // `bytes` with their length, `piece` bytes at a time with `gap` between.
  void serve_trickle(const std::string& path, const std::string& bytes, std::size_t piece,
                     std::chrono::milliseconds gap);
  // The file's bytes, streamed from disk (read when requested, a piece at
  // a time), with their length.
  void serve_file(const std::string& path, const std::filesystem::path& file);

  std::vector<ReceivedRequest> requests() const;
  void clear_requests();

  // The underlying server, for anything else.
  httplib::SSLServer& server() { return *server_; }

 private:
  // Waits up to `duration`; false once the server is stopping.
  bool sleep_unless_stopping(std::chrono::milliseconds duration);

  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::string, Handler> routes_;
  std::vector<ReceivedRequest> requests_;
};

// Compression helpers, also for tests that build their own responses.
std::string gzip_compress(const std::string& bytes);
std::string zlib_compress(const std::string& bytes);
std::string raw_deflate_compress(const std::string& bytes);
std::string zstd_compress(const std::string& bytes);
// `bytes` compressed as `coding` does, and the coding's name in
// Content-Encoding ("gzip", "x-gzip", "deflate", "deflate", "zstd").
std::string compress(const std::string& bytes, ContentCoding coding);
std::string coding_name(ContentCoding coding);

}  // namespace mirelo::testing
