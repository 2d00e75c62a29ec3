/*
 * Serves the catalogue's files from a local test server, which clients reach through a CONNECT
 * proxy on the same machine. Both constructors fill files_ from sandbox::hosted_files and route
 * each file's path. The hook and the rate live in shared objects captured by every route handler,
 * so before_serving and limit_rate affect later requests without any new routes. Pictures are
 * answered with a placeholder PNG, and other files with bytes generated piece by piece, paced when
 * a rate is set.
 */
#include "tests/support/catalogue_host.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace mirelo::testing {

namespace {

// The largest piece handed to the sink at once, 64 KiB.
constexpr std::int64_t kLargestPiece = 65536;

}  // namespace

CatalogueHost::CatalogueHost(std::int64_t divisor, ServerCertificate certificate)
    : server(certificate),
      proxy(server.port()),
      hook_(std::make_shared<std::function<void(const std::string&)>>()),
      rate_(std::make_shared<std::atomic<std::int64_t>>(0)) {
  add_files(divisor);
}

CatalogueHost::CatalogueHost(std::int64_t divisor, const PemCertificate& certificate)
    : server(certificate),
      proxy(server.port()),
      hook_(std::make_shared<std::function<void(const std::string&)>>()),
      rate_(std::make_shared<std::atomic<std::int64_t>>(0)) {
  add_files(divisor);
}

void CatalogueHost::add_files(std::int64_t divisor) {
  // Files are keyed by URL; emplace keeps the first entry of any repeated URL.
  for (const sandbox::HostedFile& file : sandbox::hosted_files(divisor)) files_.emplace(file.url, file);
  serve_all();
}

std::string CatalogueHost::bytes_of(const std::string& url) const {
  auto it = files_.find(url);
  if (it == files_.end()) throw std::out_of_range("not a catalogue address: " + url);
  // An unknown URL throws; a picture gives the placeholder, any other file its whole generated
  // content from offset 0.
  return it->second.picture ? sandbox::placeholder_png() : sandbox::file_bytes(url, 0, it->second.size);
}

void CatalogueHost::serve_all() {
  for (const auto& [address, hosted] : files_) {
    server.route(
        hosted.path, [hook = hook_, rate = rate_, file = hosted](const httplib::Request&, httplib::Response& response) {
          if (*hook) (*hook)(file.path);
          if (file.picture) {
            response.set_content(sandbox::placeholder_png(), "image/png");
            return;
          }
          // The bytes are made a piece at a time as they are sent; with a rate,
          // each piece waits for its moment, counted from the start of the body.
          const std::int64_t bytes_per_second = rate->load();
          const auto started = std::chrono::steady_clock::now();
          response.set_content_provider(
              static_cast<size_t>(file.size), "application/octet-stream",
              [url = file.url, size = file.size, bytes_per_second, started](size_t offset, size_t length,
                                                                            httplib::DataSink& sink) {
                const auto at = static_cast<std::int64_t>(offset);
                std::int64_t piece = std::min(static_cast<std::int64_t>(length), kLargestPiece);
                if (bytes_per_second > 0) {
                  // With a rate, a piece is at most a twentieth of a second's worth and at least
                  // 1024 bytes: at 100000 bytes per second that is 5000 bytes.
                  piece = std::min(piece, std::max<std::int64_t>(bytes_per_second / 20, 1024));
                  // A piece waits until offset divided by rate seconds after the start: at 100000
                  // bytes per second, offset 250000 is sent 2.5 s in.
                  std::this_thread::sleep_until(started + std::chrono::microseconds(at * 1000000 / bytes_per_second));
                }
                // The last piece is cut to what remains of the file.
                const std::string bytes = sandbox::file_bytes(url, at, std::min(piece, size - at));
                return sink.write(bytes.data(), bytes.size());
              });
        });
  }
}

void CatalogueHost::limit_rate(std::int64_t bytes_per_second) {
  // A negative rate becomes 0, which turns pacing off.
  rate_->store(std::max<std::int64_t>(bytes_per_second, 0));
}

void CatalogueHost::before_serving(std::function<void(const std::string& path)> hook) { *hook_ = std::move(hook); }

void CatalogueHost::answer_status(const std::string& url, int status) {
  server.serve_status(sandbox::path_of(url), status);
}

std::vector<std::string> CatalogueHost::requested_paths() const {
  std::vector<std::string> paths;
  for (const ReceivedRequest& request : server.requests()) paths.push_back(request.path);
  return paths;
}

void CatalogueHost::route_through_proxy(ScopedEnv& env) const {
  env.clear_proxies();
  // Clearing the proxy settings first leaves https_proxy, pointing at this host's proxy, as the
  // only one.
  env.set("https_proxy", proxy.url());
}

}  // namespace mirelo::testing
