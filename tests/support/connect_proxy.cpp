#include "tests/support/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace mirelo::testing {

namespace {

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool send_text(int fd, const std::string& text) { return send_all(fd, text.data(), text.size()); }

// A tunnel passes each piece on as it comes: waiting to fill a packet
// (Nagle) would hold small TLS records until the other side's delayed
// acknowledgement, some 40 ms a time.
void send_at_once(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Closes `fd` with a TCP reset rather than an orderly close.
void close_with_reset(int fd) {
  const linger abort_on_close{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::close(fd);
}

int connect_local(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy(int target_port) : target_port_(target_port) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("proxy: no pipe");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("proxy: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  acceptor_.join();
  std::vector<Tunnel> tunnels;
  {
    std::lock_guard lock(mutex_);
    tunnels.swap(tunnels_);
  }
  for (auto& tunnel : tunnels) tunnel.thread.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::connect_targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void ConnectProxy::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    std::erase_if(tunnels_, [](Tunnel& tunnel) {
      if (!tunnel.ended->load()) return false;
      tunnel.thread.join();
      return true;
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    tunnels_.push_back({std::thread([this, client, ended] {
                          serve(client);
                          ended->store(true);
                        }),
                        ended});
  }
}

void ConnectProxy::serve(int client) {
  const unsigned generation = reset_generation_.load();
  // The request head, up to the blank line.
  std::string head;
  char buffer[16 * 1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || fds[1].revents) {
      ::close(client);
      return;
    }
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) {
      ::close(client);
      return;
    }
    head.append(buffer, static_cast<size_t>(got));
  }
  const size_t head_end = head.find("\r\n\r\n");
  const std::string line = head.substr(0, head.find("\r\n"));
  if (head_end == std::string::npos || line.rfind("CONNECT ", 0) != 0) {
    send_text(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(client);
    return;
  }
  const size_t target_end = line.find(' ', 8);
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(line.substr(8, target_end == std::string::npos ? std::string::npos : target_end - 8));
  }
  const int upstream = connect_local(target_port_);
  if (upstream < 0) {
    send_text(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(client);
    return;
  }
  send_at_once(client);
  send_at_once(upstream);
  bool open = send_text(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  // Bytes that came after the head already belong to the tunnel.
  if (open && head.size() > head_end + 4) {
    open = send_all(upstream, head.data() + head_end + 4, head.size() - head_end - 4);
  }
  while (open) {
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Wakes now and then to see whether the tunnel is to be reset.
    if (::poll(fds, 3, 10) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (reset_generation_.load() != generation) {
      ::close(upstream);
      close_with_reset(client);
      return;
    }
    if (fds[2].revents) break;
    for (int side = 0; side < 2 && open; ++side) {
      if (!fds[side].revents) continue;
      const ssize_t got = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
      open = got > 0 && send_all(fds[1 - side].fd, buffer, static_cast<size_t>(got));
    }
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace mirelo::testing
