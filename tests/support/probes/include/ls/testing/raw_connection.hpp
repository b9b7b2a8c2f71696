#pragma once
// A plain TCP connection to a server on loopback, from a chosen loopback address (any of
// 127.0.0.0/8, to act as another client), for peers that misbehave on purpose (slow,
// oversized, silent) and for load that needs no HTTP library in the way. Every wait is
// bounded by the timeout given; the connection never raises SIGPIPE.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ls::testing {

class RawConnection {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RawConnection(int port, const std::string& from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    // What is sent goes out at once: a peer that trickles bytes must be seen trickling.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  /// False once the server has closed or reset the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  /// Reads until `marker` has arrived, the peer closed, or `timeout` passed; all that was
  /// received and not taken by response().
  std::string readUntil(std::string_view marker, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (received_.find(marker) == std::string::npos && !closed_) {
      if (!readSome(deadline)) break;
    }
    return received_;
  }

  /// Takes one response (status line, headers, a Content-Length body) from what arrives;
  /// its status, 0 when none came whole within `timeout`.
  int response(std::chrono::milliseconds timeout, std::string* body = nullptr) {
    const auto deadline = Clock::now() + timeout;
    size_t headEnd;
    while ((headEnd = received_.find("\r\n\r\n")) == std::string::npos)
      if (!readSome(deadline)) return 0;
    const int status = received_.size() > 12 ? std::atoi(received_.c_str() + 9) : 0;
    size_t length = 0;
    const size_t cl = received_.find("Content-Length: ");
    if (cl != std::string::npos && cl < headEnd)
      length = std::strtoul(received_.c_str() + cl + 16, nullptr, 10);
    while (received_.size() < headEnd + 4 + length)
      if (!readSome(deadline)) return 0;
    if (body) *body = received_.substr(headEnd + 4, length);
    received_.erase(0, headEnd + 4 + length);
    return status;
  }

  /// Whether the peer has closed, without waiting.
  bool closedNow() {
    if (closed_ || fd_ < 0) return true;
    char b;
    const ssize_t n = ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
    return closed_;
  }

  /// True when the peer closed (or reset) the connection within `timeout`.
  bool closedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!closed_ && readSome(deadline)) {
    }
    return closed_;
  }

  const std::string& received() const { return received_; }

  /// Waits until at least `n` bytes are held (or the peer closed, or `timeout` passed);
  /// whether they are.
  bool readAtLeast(size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (received_.size() < n && !closed_)
      if (!readSome(deadline)) break;
    return received_.size() >= n;
  }

  /// Drops the first `n` bytes held (a response the caller has read itself).
  void take(size_t n) { received_.erase(0, std::min(n, received_.size())); }

 private:
  bool readSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

}  // namespace ls::testing
