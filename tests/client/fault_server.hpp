#pragma once
// FaultServer: a tiny HTTP/1.1 server on loopback that answers each request as a test tells
// it to: a status with a body (and headers of its own), silence (the client's time-out), a
// reset connection. It keeps every request it read (request line, headers, body) so tests can
// check what travelled. Connections are kept alive as curl expects; every socket is closed
// when it goes.
//
// Hostile modes (Fault): one canned answer per way a server can fail the game, for the suites
// that play the game against a hostile server (the request client, the shell headless, the
// window). `unreachableUrl()` is an address where nothing listens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ls/wire/codec.hpp"

namespace longshot::test {

class FaultServer {
 public:
  enum class Act { Reply, Stall, Reset };
  struct Answer {
    Act act = Act::Reply;
    int status = 200;
    std::string body;
    /// Header lines of its own ("Location: /elsewhere").
    std::string headers;
  };

  /// The ways a server can fail the game, one canned answer each.
  enum class Fault {
    Unreachable,  // nothing listens (unreachableUrl)
    Stall,        // never answers: the client's time-out
    Reset,        // closes the connection with a reset
    Garbage,      // a body that is not the codec's
    Html404,      // a web server's page instead of the game server
    Html500,
    CutInHalf,     // a valid payload cut in the middle
    OtherKey,      // a payload enciphered with another key
    CodeAsText,    // "ErrorCode":"0"
    DataObject,    // "data":{} where a run's text belongs
    TrailingCrlf,  // a valid payload followed by a line break
    JsonNull,      // the payload of JSON null
    Empty500,      // HTTP 500 with an empty body
    Redirect302,   // a redirect elsewhere
    Code5,         // UNKNOW_ERROR
    Code99,        // a code the game does not know
    OutOfDate,     // GAME_VERSION_INVALID
    HugeMessage,   // a 10 MB ErrorMessage
  };
  static std::vector<Fault> allFaults() {
    std::vector<Fault> all;
    for (int f = 0; f <= static_cast<int>(Fault::HugeMessage); ++f) all.push_back(static_cast<Fault>(f));
    return all;
  }
  static const char* name(Fault f) {
    static const char* names[] = {
        "unreachable", "stall",        "reset",        "garbage",     "html-404",      "html-500",
        "cut-in-half", "other-key",    "code-as-text", "data-object", "trailing-crlf", "json-null",
        "empty-500",   "redirect-302", "code-5",       "code-99",     "out-of-date",   "huge-message"};
    return names[static_cast<int>(f)];
  }
  /// The canned answer of a fault (Unreachable has none: nothing answers).
  static Answer answerFor(Fault f) {
    const ls::wire::Aes aes;
    const auto encoded = [&](const std::string& json) { return aes.Encrypt(json, true); };
    const std::string valid = encoded(R"({"ErrorCode":0,"data":"{\"frames\":[]}"})");
    switch (f) {
      case Fault::Unreachable:
      case Fault::Stall:
        return {Act::Stall, 200, {}, {}};
      case Fault::Reset:
        return {Act::Reset, 200, {}, {}};
      case Fault::Garbage:
        return {Act::Reply, 200, "\x01\x02 certainly not base64 !!", {}};
      case Fault::Html404:
        return {Act::Reply,
                404,
                "<html><head><title>404 Not Found</title></head><body>Not Found</body></html>",
                {}};
      case Fault::Html500:
        return {Act::Reply, 500, "<html><body><h1>Internal Server Error</h1></body></html>", {}};
      case Fault::CutInHalf:
        return {Act::Reply, 200, valid.substr(0, valid.size() / 2), {}};
      case Fault::OtherKey: {
        ls::wire::Key other{};
        for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>(0xA0 + i);
        return {Act::Reply, 200, ls::wire::Aes(other).Encrypt(R"({"ErrorCode":0})", true), {}};
      }
      case Fault::CodeAsText:
        return {Act::Reply, 200, encoded(R"({"ErrorCode":"0"})"), {}};
      case Fault::DataObject:
        return {Act::Reply, 200, encoded(R"({"ErrorCode":0,"data":{}})"), {}};
      case Fault::TrailingCrlf:
        return {Act::Reply, 200, valid + "\r\n", {}};
      case Fault::JsonNull:
        return {Act::Reply, 200, encoded("null"), {}};
      case Fault::Empty500:
        return {Act::Reply, 500, "", {}};
      case Fault::Redirect302:
        return {Act::Reply, 302, "", "Location: http://127.0.0.1:9/elsewhere\r\n"};
      case Fault::Code5:
        return {Act::Reply, 200, encoded(R"({"ErrorMessage":"boom","ErrorCode":5})"), {}};
      case Fault::Code99:
        return {Act::Reply, 200, encoded(R"({"ErrorCode":99})"), {}};
      case Fault::OutOfDate:
        return {Act::Reply, 200, encoded(R"({"ErrorCode":3})"), {}};
      case Fault::HugeMessage:
        return {Act::Reply,
                200,
                encoded(R"({"ErrorMessage":")" + std::string(10 * 1024 * 1024, 'M') + R"(","ErrorCode":1})"),
                {}};
    }
    return {};
  }
  /// A loopback address where nothing listens (a port taken and let go again).
  static std::string unreachableUrl() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  }
  struct Seen {
    std::string requestLine;
    std::string headers;  // as received, lower-cased names kept as sent
    std::string body;
  };

  FaultServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~FaultServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listen_);
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  /// The answer to the next request (later ones queue behind it); without one, 200 and "".
  void then(Answer a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
  }
  /// Every request whose request line contains `fragment` gets `a` (before the queued answers).
  void always(std::string fragment, Answer a) {
    std::lock_guard lock(mutex_);
    rules_.emplace_back(std::move(fragment), std::move(a));
  }
  /// Forgets every rule of `always`.
  void clearRules() {
    std::lock_guard lock(mutex_);
    rules_.clear();
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  /// Reads into `buf` until it holds `want` bytes or the peer goes; false when it went first.
  bool readUntil(int fd, std::string& buf, const std::function<bool()>& enough) {
    char chunk[16384];
    while (!enough()) {
      pollfd p{fd, POLLIN, 0};
      if (stop_) return false;
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    std::string buf;
    for (;;) {
      if (!readUntil(fd, buf, [&] { return buf.find("\r\n\r\n") != std::string::npos; })) break;
      const size_t headEnd = buf.find("\r\n\r\n");
      Seen s;
      const size_t lineEnd = buf.find("\r\n");
      s.requestLine = buf.substr(0, lineEnd);
      s.headers = buf.substr(lineEnd + 2, headEnd - lineEnd - 2);
      size_t length = 0;
      for (const char* key : {"Content-Length:", "content-length:"})
        if (size_t at = s.headers.find(key); at != std::string::npos)
          length = std::stoul(s.headers.substr(at + std::strlen(key)));
      const size_t total = headEnd + 4 + length;
      if (!readUntil(fd, buf, [&] { return buf.size() >= total; })) break;
      s.body = buf.substr(headEnd + 4, length);
      buf.erase(0, total);
      Answer a;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(s);
        bool ruled = false;
        for (const auto& [fragment, answer] : rules_)
          if (!ruled && s.requestLine.find(fragment) != std::string::npos) {
            a = answer;
            ruled = true;
          }
        if (!ruled && !answers_.empty()) {
          a = answers_.front();
          answers_.pop_front();
        }
      }
      if (a.act == Act::Stall) {
        std::string ignored;
        readUntil(fd, ignored, [] { return false; });  // until the client gives up or the end
        break;
      }
      if (a.act == Act::Reset) {
        linger l{1, 0};  // close with RST instead of FIN
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
      }
      const std::string reply = "HTTP/1.1 " + std::to_string(a.status) +
                                " Scripted\r\nContent-Type: text/plain\r\n" + a.headers +
                                "Content-Length: " + std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // acceptor thread only, joined at the end
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<std::pair<std::string, Answer>> rules_;
  std::vector<Seen> seen_;
};

}  // namespace longshot::test
