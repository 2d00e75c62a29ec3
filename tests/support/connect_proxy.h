// A small tunnelling HTTP proxy for https_proxy, on 127.0.0.1 and a free
// port. It answers every "CONNECT host:port" by tunnelling to one fixed
// local port (an HttpsServer's), whatever host the request names, so a
// transfer to "https://downloads.mirelo.example/..." reaches the local
// server. Other methods get 405. It records each CONNECT target as sent.
// For fault tests it can move later tunnels to another port and reset the
// tunnels that are open (the client then sees its connection reset).
//
//   HttpsServer server;
//   ConnectProxy proxy(server.port());
//   env.set("https_proxy", proxy.url());
#pragma once

#include <atomic>
#include <memory>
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
  // Tunnels made from now on lead to `port`.
  void set_target_port(int port) { target_port_ = port; }
  // Resets every tunnel open now: the client's connection ends with a TCP
  // reset (RST) instead of an orderly close.
  void reset_open_tunnels() { ++reset_generation_; }

 private:
  void accept_loop();
  void serve(int client);

  std::atomic<int> target_port_;
  std::atomic<unsigned> reset_generation_{0};
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // written to when the proxy stops
  std::thread acceptor_;
  mutable std::mutex mutex_;
  // Each tunnel's thread and whether it has ended; ended ones are joined
  // when the next tunnel starts, so a long test does not pile them up.
  struct Tunnel {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Tunnel> tunnels_;
  std::vector<std::string> targets_;
};

}  // namespace mirelo::testing
