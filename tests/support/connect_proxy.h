// A small tunnelling HTTP proxy for https_proxy, on 127.0.0.1 and a free
// port. It answers every "CONNECT host:port" by tunnelling to one fixed
// local port (an HttpsServer's), whatever host the request names, so a
// transfer to "https://downloads.mirelo.example/..." reaches the local
// server. Other methods get 405. It records each CONNECT target as sent.
//
//   HttpsServer server;
//   ConnectProxy proxy(server.port());
//   env.set("https_proxy", proxy.url());
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirelo::testing {

class ConnectProxy {
 public:
  explicit ConnectProxy(int target_port);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // The "host:port" of every CONNECT so far, in order.
  std::vector<std::string> connect_targets() const;

 private:
  void accept_loop();
  void serve(int client);

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // written to when the proxy stops
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> tunnels_;
  std::vector<std::string> targets_;
};

}  // namespace mirelo::testing
