#include "tests/support/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <stdexcept>

namespace mirelo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// What one direction of a tunnel may hold on its way before it stops
// reading from its sender.
constexpr size_t kMostOnTheWay = 4 << 20;

// One direction of a tunnel: what arrived and when it is due at the other
// end. An empty chunk stands for the end of the sender's stream.
struct DelayLine {
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };
  std::deque<Chunk> chunks;
  size_t bytes_on_the_way = 0;
  bool sender_ended = false;

  void add(Clock::time_point due, std::string bytes) {
    bytes_on_the_way += bytes.size();
    chunks.push_back({due, std::move(bytes)});
  }
  bool reading() const { return !sender_ended && bytes_on_the_way < kMostOnTheWay; }
};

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

ConnectProxy::ConnectProxy(int target_port, std::chrono::milliseconds delay)
    : target_port_(target_port), delay_(delay) {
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

void ConnectProxy::close_open_tunnels() {
  std::vector<std::shared_ptr<std::atomic<bool>>> open;
  {
    std::lock_guard lock(mutex_);
    ++close_generation_;
    for (const Tunnel& tunnel : tunnels_) open.push_back(tunnel.ended);
  }
  // Each tunnel looks at least every 10 ms.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (const auto& ended : open) {
    while (!ended->load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool ConnectProxy::wait_unless_stopping(std::chrono::milliseconds duration) const {
  const auto until = Clock::now() + duration;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return true;
    pollfd stop{wake_[0], POLLIN, 0};
    const int ready = ::poll(&stop, 1, static_cast<int>(left));
    if (ready > 0) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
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
    // Read under the lock, so that a tunnel counts as open for every reset
    // or close from here on.
    const Generations generations{reset_generation_.load(), close_generation_.load()};
    tunnels_.push_back({std::thread([this, client, ended, generations] {
                          serve(client, generations);
                          ended->store(true);
                        }),
                        ended});
  }
}

void ConnectProxy::serve(int client, Generations generations) {
  const auto ends_now = [&] {
    return reset_generation_.load() != generations.reset || close_generation_.load() != generations.close;
  };
  // The request head, up to the blank line.
  std::string head;
  char buffer[16 * 1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, 10);
    if (ready < 0 || fds[1].revents || ends_now()) {
      ::close(client);
      return;
    }
    if (ready == 0) continue;
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) {
      ::close(client);
      return;
    }
    head.append(buffer, static_cast<size_t>(got));
  }
  // The request reaches this end of the link only after the delay.
  if (delay_.count() > 0 && !wait_unless_stopping(delay_)) {
    ::close(client);
    return;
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
  const int port = target_port_;
  const int upstream = connect_local(port);
  if (upstream < 0) {
    send_text(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(client);
    return;
  }
  send_at_once(client);
  send_at_once(upstream);

  // lines[0] carries what the client sends to the host, lines[1] the
  // host's bytes to the client.
  const int ends[2] = {client, upstream};
  DelayLine lines[2];
  lines[1].add(Clock::now() + delay_, "HTTP/1.1 200 Connection established\r\n\r\n");
  // Bytes that came after the head already belong to the tunnel; they
  // have been delayed with it.
  if (head.size() > head_end + 4) lines[0].add(Clock::now(), head.substr(head_end + 4));

  bool open = true;
  bool reset = false;
  while (open) {
    // Pass on what is due.
    const auto now = Clock::now();
    for (int side = 0; side < 2 && open; ++side) {
      DelayLine& way = lines[side];
      while (open && !way.chunks.empty() && way.chunks.front().due <= now) {
        const std::string& bytes = way.chunks.front().bytes;
        open = !bytes.empty() && send_all(ends[1 - side], bytes.data(), bytes.size());
        way.bytes_on_the_way -= bytes.size();
        way.chunks.pop_front();
      }
    }
    if (!open) break;
    // Wakes when the next chunk is due, and now and then to see whether the
    // tunnel is to be reset or closed.
    auto wait = std::chrono::milliseconds(10);
    for (const DelayLine& way : lines) {
      if (!way.chunks.empty()) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(way.chunks.front().due - now));
      }
    }
    // A side not read from is left out (a negative descriptor), so that a
    // hang-up there does not wake the loop until its bytes are due.
    pollfd fds[3] = {{lines[0].reading() ? client : -1, POLLIN, 0},
                     {lines[1].reading() ? upstream : -1, POLLIN, 0},
                     {wake_[0], POLLIN, 0}};
    if (::poll(fds, 3, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0))) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (reset_generation_.load() != generations.reset) {
      reset = true;
      break;
    }
    if (close_generation_.load() != generations.close || fds[2].revents) break;
    for (int side = 0; side < 2 && open; ++side) {
      if (!fds[side].revents) continue;
      const ssize_t got = ::recv(ends[side], buffer, sizeof buffer, 0);
      const auto arrived = Clock::now();
      if (got <= 0) {
        // The end of the stream, after what is still on its way.
        lines[side].sender_ended = true;
        lines[side].add(arrived + delay_, std::string());
        continue;
      }
      // A request on a tunnel to a host that has moved: the tunnel ends.
      if (side == 0 && target_port_.load() != port) {
        open = false;
        break;
      }
      lines[side].add(arrived + delay_, std::string(buffer, static_cast<size_t>(got)));
    }
  }
  ::close(upstream);
  if (reset) {
    close_with_reset(client);
  } else {
    ::close(client);
  }
}

}  // namespace mirelo::testing
