#include "tests/support/catalogue_host.h"

#include <algorithm>
#include <stdexcept>

namespace mirelo::testing {

CatalogueHost::CatalogueHost(std::int64_t divisor, ServerCertificate certificate)
    : server(certificate),
      proxy(server.port()),
      hook_(std::make_shared<std::function<void(const std::string&)>>()) {
  for (const sandbox::HostedFile& file : sandbox::hosted_files(divisor)) files_.emplace(file.url, file);
  serve_all();
}

std::string CatalogueHost::bytes_of(const std::string& url) const {
  auto it = files_.find(url);
  if (it == files_.end()) throw std::out_of_range("not a catalogue address: " + url);
  return it->second.picture ? sandbox::placeholder_png() : sandbox::file_bytes(url, 0, it->second.size);
}

void CatalogueHost::serve_all() {
  for (const auto& [address, hosted] : files_) {
    server.route(hosted.path, [hook = hook_, file = hosted](const httplib::Request&, httplib::Response& response) {
      if (*hook) (*hook)(file.path);
      if (file.picture) {
        response.set_content(sandbox::placeholder_png(), "image/png");
        return;
      }
      response.set_content_provider(
          static_cast<size_t>(file.size), "application/octet-stream",
          [url = file.url, size = file.size](size_t offset, size_t length, httplib::DataSink& sink) {
            const auto piece = static_cast<std::int64_t>(std::min<size_t>(length, 65536));
            const std::string bytes =
                sandbox::file_bytes(url, static_cast<std::int64_t>(offset),
                                    std::min(piece, size - static_cast<std::int64_t>(offset)));
            return sink.write(bytes.data(), bytes.size());
          });
    });
  }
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
  env.set("https_proxy", proxy.url());
}

}  // namespace mirelo::testing
