// HTTP front of the game server on cpp-httplib.
//
// Sections: bounded worker pool, request log line, base path, handlers, server lifecycle.
//
// Library traps handled here: Nagle's algorithm stalls each reply by ~40 ms unless
// TCP_NODELAY is set; URL-encoded form bodies over 8 KiB are refused inside the library, so
// the POST handlers read the raw body through a content reader (bounded by our own limit);
// the built-in thread pool queues connections without bound, so a bounded one replaces it;
// the listen backlog is widened past the library's 5.
#include "ls/server/http_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "ls/core/log.hpp"

namespace ls::server {
namespace {

// --- bounded worker pool ---------------------------------------------------------------------

/// Workers plus a bounded queue of accepted connections. When the queue is full, enqueue
/// blocks the accept loop, which leaves further connections in the kernel's backlog instead
/// of growing our memory.
class BoundedPool final : public httplib::TaskQueue {
 public:
  BoundedPool(size_t threads, size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {
    for (size_t i = 0; i < (threads < 1 ? 1 : threads); ++i) workers_.emplace_back([this] { work(); });
  }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return jobs_.size() < capacity_ || shutdown_; });
    jobs_.push_back(std::move(fn));
    notEmpty_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
    for (auto& t : workers_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // shut down and drained: every accepted socket was closed
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      notFull_.notify_one();
      fn();
    }
  }

  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  bool shutdown_ = false;
};

/// httplib keeps its listening socket protected; this widens its backlog once bound.
class Listener final : public httplib::Server {
 public:
  bool widenBacklog(int backlog) { return ::listen(svr_sock_, backlog) == 0; }
};

// --- request log line --------------------------------------------------------------------------

// A request is handled start to end by one worker thread, so the pre-routing hook, the
// handler and the logger can pass the start time and outcome through thread-locals.
thread_local std::chrono::steady_clock::time_point tRequestStart{};
thread_local std::string tRequestNote;
thread_local std::string tRequestName;

/// What may appear in a log line of an outside path: printable ASCII, cut short.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 80)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (s.size() > 80) out += "...";
  return out;
}

void logRequest(const httplib::Request& req, const httplib::Response& res) {
  double ms = 0;
  if (tRequestStart != std::chrono::steady_clock::time_point{}) {
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tRequestStart).count();
  }
  const std::string name =
      tRequestName.empty() ? printable(req.method) + " " + printable(req.path) : tRequestName;
  char figures[96];
  std::snprintf(figures, sizeof figures, " %d bytes=%zu ms=%.2f", res.status, res.body.size(), ms);
  std::string line = name + figures;
  if (!tRequestNote.empty()) line += " " + tRequestNote;
  if (res.status >= 500) {
    log::error(line);
  } else if (res.status >= 400) {
    log::warning(line);
  } else {
    log::info(line);
  }
  tRequestStart = {};
  tRequestNote.clear();
  tRequestName.clear();
}

// --- base path ---------------------------------------------------------------------------------

std::string regexEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view(".^$|()[]{}*+?\\-").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> normaliseBasePath(std::string_view path) {
  std::string p(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return p;
  if (p.front() != '/' || p.size() > 200) return std::nullopt;
  for (size_t i = 1; i < p.size(); ++i) {
    const char c = p[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '~' || c == '-' || (c == '/' && p[i - 1] != '/');
    if (!ok) return std::nullopt;
  }
  if (p.find("/./") != std::string::npos || p.find("/../") != std::string::npos || p.ends_with("/..") ||
      p.ends_with("/."))
    return std::nullopt;
  return p;
}

// --- handlers --------------------------------------------------------------------------------

struct HttpServer::Impl {
  Service& service;
  HttpOptions options;
  Listener http;
  int boundPort = -1;

  Impl(Service& s, HttpOptions o) : service(s), options(std::move(o)) {}

  static void send(httplib::Response& res, Reply&& reply) {
    res.status = reply.status;
    tRequestNote = std::move(reply.note);
    if (!reply.body.empty()) {
      res.body = std::move(reply.body);
      res.set_header("Content-Type", reply.contentType);
    }
  }

  void callFunction(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader) {
    tRequestName = req.matches.size() > 1 ? printable(req.matches[1].str()) : "?";
    // The multipart reader of the library needs handlers we do not have; the client
    // never posts multipart, so refuse it before reading.
    if (req.is_multipart_form_data()) {
      res.set_header("Connection", "close");
      return send(res, Reply{400, "", "", "bad request: multipart body"});
    }
    std::string body;
    bool tooLarge = false;
    const bool complete = reader([&](const char* data, size_t n) {
      if (body.size() + n > options.maxRequestBytes) {
        tooLarge = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    if (tooLarge || res.status == 413) {
      res.set_header("Connection", "close");  // the rest of the body is still unread
      return send(res, Reply{413, "", "", "request too large"});
    }
    if (!complete) {
      res.set_header("Connection", "close");
      return send(res, Reply{400, "", "", "bad request: body not read"});
    }
    send(res, service.call(tRequestName, body));
  }

  void getFile(const httplib::Request& req, httplib::Response& res) {
    tRequestName = "GetFile";
    if (!req.has_param("fileName")) return send(res, Reply{400, "", "", "no file name"});
    send(res, service.getFile(req.get_param_value("fileName")));
  }

  bool setUp(std::string* error) {
    const auto base = normaliseBasePath(options.basePath);
    if (!base) {
      if (error) *error = "invalid base path";
      return false;
    }
    const size_t threads = static_cast<size_t>(options.threads < 1 ? 1 : options.threads);
    const size_t pending =
        static_cast<size_t>(options.pendingConnections < 1 ? 1 : options.pendingConnections);
    http.new_task_queue = [threads, pending] { return new BoundedPool(threads, pending); };
    http.set_tcp_nodelay(true);
    http.set_read_timeout(options.readTimeoutMs / 1000, (options.readTimeoutMs % 1000) * 1000);
    http.set_write_timeout(options.writeTimeoutMs / 1000, (options.writeTimeoutMs % 1000) * 1000);
    http.set_keep_alive_timeout(options.keepAliveTimeoutS);
    http.set_keep_alive_max_count(static_cast<size_t>(options.keepAliveMaxRequests));
    http.set_payload_max_length(options.maxRequestBytes);
    http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
      tRequestStart = std::chrono::steady_clock::now();
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_logger(logRequest);
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, const std::exception_ptr& ep) {
          // Only a fault of ours (or out of memory) gets here; keep the reason in the log line.
          std::string what = "exception";
          try {
            if (ep) std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            what = std::string("exception: ") + e.what();
          } catch (...) {
          }
          res.status = 500;
          res.body.clear();
          tRequestNote = printable(what);
        });

    const std::string prefix = regexEscape(*base);
    http.Post(prefix + "/Server/WebService/main\\.asmx/([A-Za-z0-9_]{1,64})",
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { callFunction(req, res, reader); });
    http.Get(prefix + "/api/config/GetFile",
             [this](const httplib::Request& req, httplib::Response& res) { getFile(req, res); });
    return true;
  }
};

// --- server lifecycle --------------------------------------------------------------------------

HttpServer::HttpServer(Service& service, HttpOptions options)
    : impl_(std::make_unique<Impl>(service, std::move(options))) {}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::bind(std::string* error) {
  if (!impl_->setUp(error)) return false;
  auto& o = impl_->options;
  if (o.port < 0 || o.port > 65535) {
    if (error) *error = "invalid port";
    return false;
  }
  if (o.port == 0) {
    impl_->boundPort = impl_->http.bind_to_any_port(o.host);
  } else {
    impl_->boundPort = impl_->http.bind_to_port(o.host, o.port) ? o.port : -1;
  }
  if (impl_->boundPort <= 0) {
    if (error) *error = "cannot listen on " + o.host + ":" + std::to_string(o.port);
    return false;
  }
  impl_->http.widenBacklog(1024);
  return true;
}

int HttpServer::port() const {
  return impl_->boundPort;
}

bool HttpServer::running() const {
  return impl_->http.is_running();
}

bool HttpServer::run() {
  return impl_->http.listen_after_bind();
}

void HttpServer::stop() {
  if (impl_ && impl_->http.is_running()) impl_->http.stop();
}

}  // namespace ls::server
