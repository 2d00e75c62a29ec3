/*
 * Runs a cpp-httplib TLS server on a thread of its own with a certificate made at start. Every
 * request passes through a single pre-routing handler that records it and looks up an exact path
 * in a map, so a route() added at any time takes effect on the next request. The serve_* helpers
 * build handlers that misbehave in controlled ways (wrong lengths, missing terminators, stalls,
 * trickles); their waits end early once the destructor sets stopping_ and wakes the condition
 * variable. Compression helpers wrap zlib and zstd.
 */
#include "tests/support/https_server.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <stdexcept>

#include "sys/program_folder.h"
#include "tests/support/test_pki.h"

namespace mirelo::testing {

namespace {

constexpr const char* kOctets = "application/octet-stream";

// The kinds differ only in issuer, names or validity; the expired one runs from ten days ago to
// one day ago, so it is never valid now.
PemCertificate certificate_of(ServerCertificate kind) {
  using std::chrono::hours;
  switch (kind) {
    case ServerCertificate::trusted:
      return TestCa::trusted().issue(test_server_names());
    case ServerCertificate::untrusted:
      return TestCa::create("Unrelated Test CA").issue(test_server_names());
    case ServerCertificate::wrong_host:
      return TestCa::trusted().issue({"wrong-host.example"});
    case ServerCertificate::expired:
      return TestCa::trusted().issue(test_server_names(), hours(-24 * 10), hours(-24));
  }
  throw std::logic_error("unknown certificate kind");
}

std::unique_ptr<httplib::SSLServer> make_server(const PemCertificate& pem) {
  // The PEM bytes are parsed in memory; if either parse fails, its pointer is null and both are
  // freed before throwing, which OpenSSL's free functions accept for null.
  BIO* cert_bio = BIO_new_mem_buf(pem.certificate.data(), static_cast<int>(pem.certificate.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(pem.private_key.data(), static_cast<int>(pem.private_key.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (!cert || !key) {
    X509_free(cert);
    EVP_PKEY_free(key);
    throw std::runtime_error("test server: cannot read its certificate");
  }
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server->is_valid()) throw std::runtime_error("test server: TLS set-up failed");
  return server;
}

std::string zlib_family(const std::string& bytes, int window_bits) {
  z_stream stream{};
  // The window bits select zlib's wrapper: 15 plus 16 writes a gzip header, 15 a zlib header, and
  // -15 raw deflate with no header.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib set-up failed");
  }
  // deflateBound gives an upper bound for compressing in one call, so a single deflate with
  // Z_FINISH should end the stream; any result other than Z_STREAM_END throws.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib compression failed");
  // The bound-sized buffer is trimmed to the bytes actually written.
  out.resize(stream.total_out);
  return out;
}

}  // namespace

std::string gzip_compress(const std::string& bytes) { return zlib_family(bytes, 15 + 16); }
std::string zlib_compress(const std::string& bytes) { return zlib_family(bytes, 15); }
std::string raw_deflate_compress(const std::string& bytes) { return zlib_family(bytes, -15); }

std::string zstd_compress(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  // Same pattern as zlib: compress once into a bound-sized buffer, then trim it to the returned
  // size.
  const size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(size)) throw std::runtime_error("zstd compression failed");
  out.resize(size);
  return out;
}

std::string compress(const std::string& bytes, ContentCoding coding) {
  switch (coding) {
    case ContentCoding::gzip:
    // gzip and x-gzip produce the same body; only the header name from coding_name differs.
    case ContentCoding::x_gzip:
      return gzip_compress(bytes);
    case ContentCoding::deflate:
      return zlib_compress(bytes);
    case ContentCoding::raw_deflate:
      return raw_deflate_compress(bytes);
    case ContentCoding::zstd:
      return zstd_compress(bytes);
  }
  throw std::logic_error("unknown content coding");
}

std::string coding_name(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::gzip:
      return "gzip";
    case ContentCoding::x_gzip:
      return "x-gzip";
    case ContentCoding::deflate:
    // raw_deflate has no zlib header but is labelled "deflate" like the zlib form, so both reach a
    // client under the same Content-Encoding.
    case ContentCoding::raw_deflate:
      return "deflate";
    case ContentCoding::zstd:
      return "zstd";
  }
  throw std::logic_error("unknown content coding");
}

std::string ReceivedRequest::header(const std::string& name) const {
  // A missing header and a header sent empty both give "".
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

HttpsServer::HttpsServer(ServerCertificate certificate) : HttpsServer(certificate_of(certificate)) {}

HttpsServer::HttpsServer(const PemCertificate& certificate) : server_(make_server(certificate)) {
  // A client may keep its connection for a whole update run (some eighty
  // requests) and pause between requests; an idle connection still holds
  // one of the server's threads, and stopping waits for it, for at most the
  // time-out.
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(5);
  server_->set_tcp_nodelay(true);
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // The handler is copied out under the lock and called after it is released; a handler that
    // sleeps (serve_silence, serve_stalled) would otherwise block route(), requests() and the
    // destructor's stop flag.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // The request is recorded before the route is looked up, so requests that get 404 are
      // recorded too.
      requests_.push_back(ReceivedRequest{request.method, request.target, request.path, request.headers});
      auto it = routes_.find(request.path);
      if (it != routes_.end()) handler = it->second;
    }
    if (handler) {
      handler(request, response);
    } else {
      response.status = 404;
      response.set_content("no such file", kOctets);
    }
    // Returning Handled keeps httplib's own method-based routing from running, so every method
    // reaches the same map.
    return httplib::Server::HandlerResponse::Handled;
  });
  // Binding happens here and listening on the thread, so port_ is known before the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind a port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every millisecond for up to ten seconds until the listening thread reports running, so
  // the server is accepting once the constructor returns.
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("test server: did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock and announced before stop(), so handlers blocked in
    // sleep_unless_stopping wake and return instead of holding their threads for up to an hour
    // while stop and join wait.
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpsServer::localhost_url(const std::string& path) const {
  return "https://localhost:" + std::to_string(port_) + path;
}

std::string HttpsServer::ca_file() { return resource_path("cacert.pem"); }

void HttpsServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

bool HttpsServer::sleep_unless_stopping(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate returns true as soon as stopping_ holds, so the negation gives false
  // on a stop and true once the whole duration has passed.
  return !stopping_changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void HttpsServer::serve_bytes(const std::string& path, const std::string& bytes) {
  route(path, [bytes](const httplib::Request&, httplib::Response& response) { response.set_content(bytes, kOctets); });
}

void HttpsServer::serve_status(const std::string& path, int status, const std::string& body) {
  route(path, [status, body](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, kOctets);
  });
}

void HttpsServer::serve_redirect_chain(const std::string& path, int hops, const std::string& final_url) {
  for (int hop = 1; hop <= hops; ++hop) {
    // With path "/r" and hops 3: "/r" redirects to url("/r/2"), "/r/2" to url("/r/3"), and "/r/3"
    // to final_url. With hops 0 no route is added.
    const std::string here = hop == 1 ? path : path + "/" + std::to_string(hop);
    const std::string next = hop == hops ? final_url : url(path + "/" + std::to_string(hop + 1));
    route(here, [next](const httplib::Request&, httplib::Response& response) { response.set_redirect(next); });
  }
}

void HttpsServer::serve_encoded(const std::string& path, const std::string& bytes, ContentCoding coding) {
  serve_with_codings(path, compress(bytes, coding), {coding_name(coding)});
}

void HttpsServer::serve_with_codings(const std::string& path, const std::string& body,
                                     const std::vector<std::string>& codings) {
  route(path, [body, codings](const httplib::Request&, httplib::Response& response) {
    // emplace adds a separate header line for each coding, so {"gzip", "gzip"} sends two lines
    // rather than one merged value.
    for (const std::string& coding : codings) response.headers.emplace("Content-Encoding", coding);
    response.set_content(body, kOctets);
  });
}

void HttpsServer::serve_until_close(const std::string& path, const std::string& body,
                                    const std::vector<std::string>& codings) {
  route(path, [body, codings](const httplib::Request&, httplib::Response& response) {
    for (const std::string& coding : codings) response.headers.emplace("Content-Encoding", coding);
    // A provider without a length: no Content-Length, no chunks.
    response.set_content_provider(kOctets, [body](size_t offset, httplib::DataSink& sink) {
      // The provider gets the offset already sent; the first call writes the whole body, and the
      // next call returns false.
      if (offset >= body.size()) return false;  // closes the connection
      sink.write(body.data() + offset, body.size() - offset);
      return true;
    });
  });
}

void HttpsServer::serve_chunked(const std::string& path, const std::string& bytes, std::size_t chunk_size) {
  route(path, [bytes, chunk_size](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(kOctets, [bytes, chunk_size](size_t offset, httplib::DataSink& sink) {
      if (offset < bytes.size()) {
        // Each call writes at most chunk_size bytes from the offset; at the end, sink.done() sends
        // the terminating chunk. For example, 10 bytes with chunk_size 4 go out as 4, 4 and 2.
        sink.write(bytes.data() + offset, std::min(chunk_size, bytes.size() - offset));
      } else {
        sink.done();
      }
      return true;
    });
  });
}

void HttpsServer::serve_cut_short(const std::string& path, const std::string& bytes, std::size_t declared_length) {
  route(path, [bytes, declared_length](const httplib::Request&, httplib::Response& response) {
    // Content-Length states declared_length, but only bytes.size() bytes are written before false
    // ends the response. For example, declared 100 with 60 bytes sends 60 and then closes.
    response.set_content_provider(declared_length, kOctets,
                                  [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset >= bytes.size()) return false;  // closes the connection
                                    sink.write(bytes.data() + offset, bytes.size() - offset);
                                    return true;
                                  });
  });
}

void HttpsServer::serve_unterminated_chunked(const std::string& path, const std::string& bytes) {
  route(path, [bytes](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(kOctets, [bytes](size_t offset, httplib::DataSink& sink) {
      if (offset >= bytes.size()) return false;  // closes before the last chunk
      sink.write(bytes.data() + offset, bytes.size() - offset);
      return true;
    });
  });
}

void HttpsServer::serve_stalled(const std::string& path, const std::string& first_bytes,
                                std::size_t declared_length) {
  route(path, [this, first_bytes, declared_length](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(declared_length, kOctets,
                                  [this, first_bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset < first_bytes.size()) {
                                      sink.write(first_bytes.data() + offset, first_bytes.size() - offset);
                                      return true;
                                    }
                                    // Once the first bytes are out, the provider blocks until the
                                    // server stops or an hour passes, then returns false to drop
                                    // the connection.
                                    sleep_unless_stopping(std::chrono::hours(1));
                                    return false;
                                  });
  });
}

void HttpsServer::serve_silence(const std::string& path) {
  route(path, [this](const httplib::Request&, httplib::Response& response) {
    // The handler blocks before any response exists, so no status line goes out during the wait;
    // the 503 is set only after the wait ends.
    sleep_unless_stopping(std::chrono::hours(1));
    response.status = 503;
  });
}

void HttpsServer::serve_trickle(const std::string& path, const std::string& bytes, std::size_t piece,
                                std::chrono::milliseconds gap) {
  route(path, [this, bytes, piece, gap](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(bytes.size(), kOctets,
                                  [this, bytes, piece, gap](size_t offset, size_t, httplib::DataSink& sink) {
                                    // The first piece is sent at once; each later piece waits
                                    // `gap` first, and a stop during the wait ends the response.
                                    // For example, 10 bytes with piece 4 go out as 4, 4 and 2 with
                                    // two gaps.
                                    if (offset > 0 && !sleep_unless_stopping(gap)) return false;
                                    sink.write(bytes.data() + offset, std::min(piece, bytes.size() - offset));
                                    return true;
                                  });
  });
}

void HttpsServer::serve_file(const std::string& path, const std::filesystem::path& file) {
  route(path, [file](const httplib::Request&, httplib::Response& response) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      response.status = 500;
      return;
    }
    // The descriptor belongs to a shared_ptr captured by value in the provider, so it stays open
    // across provider calls and is closed when the last copy goes away.
    auto handle = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    const auto size = static_cast<size_t>(std::filesystem::file_size(file));
    response.set_content_provider(size, kOctets, [handle](size_t offset, size_t length, httplib::DataSink& sink) {
      char buffer[64 * 1024];
      // pread reads at the given offset without a shared file position, at most 64 KiB per call; a
      // read of 0 or an error ends the response, and a failed sink.write stops it as well.
      const ssize_t got = ::pread(*handle, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
      if (got <= 0) return false;
      return sink.write(buffer, static_cast<size_t>(got));
    });
  });
}

std::vector<ReceivedRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  // A copy is returned under the lock, so a test can read it while handler threads keep appending.
  return requests_;
}

void HttpsServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace mirelo::testing
