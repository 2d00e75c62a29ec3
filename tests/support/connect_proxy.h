// A small tunnelling HTTP proxy for https_proxy, on 127.0.0.1 and a free
// port. It answers every "CONNECT host:port" by tunnelling to one fixed
// local port (an HttpsServer's), whatever host the request names, so a
// transfer to "https://downloads.mirelo.example/..." reaches the local
// server. Other methods get 405. It records each CONNECT target as sent,
// one per tunnel, so a test can count the connections a client opened.
// For fault tests it can move later tunnels to another port, reset the
// tunnels that are open (the client then sees its connection reset) or
// close them as a host closes an idle connection.
//
// With a delay it stands for a slow link: every byte, in each direction,
// is passed on that long after it arrived (the CONNECT request and its
// answer too), whatever else is on its way; a direction holds at most a
// few MiB on their way before it stops reading.
//
//   HttpsServer server;
//   ConnectProxy proxy(server.port());
//   env.set("https_proxy", proxy.url());
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirelo::testing {

class ConnectProxy {
 public:
  explicit ConnectProxy(int target_port, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // The "host:port" of every CONNECT so far, in order.
  std::vector<std::string> connect_targets() const;
  // Tunnels made from now on lead to `port`. A tunnel open now that leads
  // elsewhere ends, in an orderly way, when the client next sends through
  // it (the host it led to has gone); the client's next request finds its
  // connection closed.
  void set_target_port(int port) { target_port_ = port; }
  // Resets every tunnel open now: the client's connection ends with a TCP
  // reset (RST) instead of an orderly close.
  void reset_open_tunnels() { ++reset_generation_; }
  // Closes every tunnel open now in an orderly way, as a host closes a
  // connection it no longer wants, and returns once they are closed.
  // Bytes still on their way through them are dropped.
  void close_open_tunnels();

 private:
  // The counts of resets and closes asked for when a tunnel was made.
  struct Generations {
    unsigned reset;
    unsigned close;
  };
  void accept_loop();
  void serve(int client, Generations generations);
  // Waits out the delay of the CONNECT request; false once the proxy stops.
  bool wait_unless_stopping(std::chrono::milliseconds duration) const;

  std::atomic<int> target_port_;
  const std::chrono::milliseconds delay_;
  std::atomic<unsigned> reset_generation_{0};
  std::atomic<unsigned> close_generation_{0};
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
