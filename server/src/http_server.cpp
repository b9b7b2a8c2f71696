// HTTP front of the game server on Boost.Beast and Asio.
//
// Sections: counters, request parser and body, connection, listener and lifecycle.
//
// Threads: one io_context per event thread; a connection lives on one of them from accept
// to close, so its state needs no lock. Requests are handled on the event thread; an upload
// is handed to the store, whose thread posts the reply back once it is durable, so no
// thread ever waits on a commit. One acceptor (on the first event thread) hands sockets
// round-robin to the event threads.
//
// Time limits: every phase of a connection runs under one deadline of the stream
// (tcp_stream::expires_after): the whole header from its first byte, the body from the end
// of the header at a minimum rate, the reply at a minimum rate, and the wait for the next
// request of a kept-alive connection. A deadline is never restarted by a byte arriving.
#include <utility>  // before Asio: Boost 1.74's Asio uses std::exchange without including it

#include "ls/server/http_server.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "ls/core/log.hpp"
#include "ls/server/limits.hpp"
#include "ls/wire/codec.hpp"

namespace ls::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
// Sockets and streams bound to an io_context's own executor type: the type-erased default
// executor costs a copy and a destruction on every operation.
using Executor = net::io_context::executor_type;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Stream = beast::basic_stream<tcp, Executor, beast::unlimited_rate_policy>;

std::string_view toString(Refusal r) {
  switch (r) {
    case Refusal::ConnectionsTotal:
      return "connections-total";
    case Refusal::ConnectionsPerClient:
      return "connections-per-client";
    case Refusal::HeaderTooLarge:
      return "header-too-large";
    case Refusal::TooManyHeaders:
      return "too-many-headers";
    case Refusal::HeaderTimeout:
      return "header-timeout";
    case Refusal::BodyTooLarge:
      return "body-too-large";
    case Refusal::BodyTimeout:
      return "body-timeout";
    case Refusal::LengthRequired:
      return "length-required";
    case Refusal::BadRequest:
      return "bad-request";
    case Refusal::Busy:
      return "busy";
    case Refusal::RateLimited:
      return "rate-limited";
    case Refusal::WriteTimeout:
      return "write-timeout";
    case Refusal::IdleClosed:
      return "idle-closed";
    case Refusal::Count:
      break;
  }
  return "?";
}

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

namespace {

// --- counters --------------------------------------------------------------------------------

struct AtomicCounters {
  std::atomic<uint64_t> accepted{0}, requests{0}, open{0};
  std::array<std::atomic<uint64_t>, static_cast<size_t>(Refusal::Count)> refused{};

  void count(Refusal r) { refused[static_cast<size_t>(r)].fetch_add(1, std::memory_order_relaxed); }

  HttpCounters snapshot() const {
    HttpCounters c;
    c.accepted = accepted.load();
    c.requests = requests.load();
    c.open = open.load();
    for (size_t i = 0; i < c.refused.size(); ++i) c.refused[i] = refused[i].load();
    return c;
  }
};

/// "counters 60s: open=3 accepted=120 requests=118 refused: header-timeout=2 ..." with the
/// figures of the interval (open is the gauge now).
std::string counterLine(const HttpCounters& now, const HttpCounters& before, int intervalMs) {
  std::string line = "counters " + std::to_string(intervalMs / 1000) + "s: open=" + std::to_string(now.open) +
                     " accepted=" + std::to_string(now.accepted - before.accepted) +
                     " requests=" + std::to_string(now.requests - before.requests) + " refused:";
  bool any = false;
  for (size_t i = 0; i < now.refused.size(); ++i) {
    const uint64_t d = now.refused[i] - before.refused[i];
    if (d == 0) continue;
    line += " " + std::string(toString(static_cast<Refusal>(i))) + "=" + std::to_string(d);
    any = true;
  }
  if (!any) line += " none";
  return line;
}

// --- request parser and body -------------------------------------------------------------------

/// A string body that grows with the bytes that arrived, never past the length declared
/// (Beast's string_body reserves the whole declared length up front, before a byte came).
struct GrowingBody {
  using value_type = std::string;
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      declared_ = length ? static_cast<size_t>(*length) : 0;
      ec = {};
    }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      const size_t n = net::buffer_size(buffers);
      const size_t at = body_.size();
      if (at + n > body_.capacity()) {
        // Doubling with what arrived, capped at the declared length: at most the body's
        // size, and a body that never comes costs nothing.
        size_t want = std::max(at + n, 2 * body_.capacity());
        if (declared_ >= at + n) want = std::min(want, declared_);
        body_.reserve(want);
      }
      body_.resize(at + n);
      ec = {};
      return net::buffer_copy(net::buffer(body_.data() + at, n), buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    size_t declared_ = 0;
  };
};

using Request = http::request<GrowingBody>;

/// A reply body held by a shared pointer: a cached reply goes out without a copy.
struct SharedBody {
  using value_type = std::shared_ptr<const std::string>;
  static std::uint64_t size(const value_type& v) { return v ? v->size() : 0; }
  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (sent_ || !body_ || body_->empty()) return boost::none;
      sent_ = true;
      return {{net::const_buffer(body_->data(), body_->size()), false}};
    }

   private:
    const value_type& body_;
    bool sent_ = false;
  };
};

using Response = http::response<SharedBody>;

/// Beast bounds the header's bytes; this also bounds the number of fields.
class RequestParser final : public http::request_parser<GrowingBody> {
 public:
  explicit RequestParser(int maxFields) : maxFields_(maxFields) {}
  bool tooManyFields() const { return tooMany_; }

 private:
  void on_field_impl(http::field name, beast::string_view nameString, beast::string_view value,
                     beast::error_code& ec) override {
    if (++fields_ > maxFields_) {
      tooMany_ = true;
      ec = http::error::header_limit;
      return;
    }
    get().insert(name, nameString, value);
  }
  int maxFields_;
  int fields_ = 0;
  bool tooMany_ = false;
};

/// What may appear in a log line of an outside path: printable ASCII, cut short.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 80)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (s.size() > 80) out += "...";
  return out;
}

bool validFunctionName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

/// The value of `name` in a URL query ("a=1&fileName=x"), form-decoded; nothing when the
/// parameter is missing or badly escaped.
std::optional<std::string> queryParam(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      auto v = wire::urlUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
      if (!v.ok()) return std::nullopt;
      return std::move(*v.value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// --- connection --------------------------------------------------------------------------------

struct Connection;

struct Worker {
  net::io_context ioc{1};
  std::mutex liveMutex;
  std::unordered_set<Connection*> live;
};

/// The whole front; HttpServer::Impl only holds it.
struct Front {
  Service& service;
  HttpOptions options;
  std::string basePath;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::optional<net::executor_work_guard<net::io_context::executor_type>>> guards;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<net::steady_timer> countersTimer, drainTimer, retryTimer;
  std::atomic<int> callsInFlight{0};
  size_t nextWorker = 0;
  int boundPort = -1;
  int maxConnections = 0;

  AtomicCounters counters;
  HttpCounters lastLine;
  uint64_t requestsAtTrim = 0;
  std::mutex clientsMutex;
  std::unordered_map<std::string, int> perClient;

  std::atomic<bool> isRunning{false}, draining{false}, finished{false};
  std::atomic<uint64_t> live{0};
  std::mutex stateMutex;
  std::condition_variable stateChanged;
  bool stopRequested = false;

  uint64_t idPrefix = 0;
  std::atomic<uint64_t> nextId{0};

  Front(Service& s, HttpOptions o) : service(s), options(std::move(o)) {
    idPrefix = std::random_device{}() & 0xffffffu;
  }
  ~Front() {
    // Connections still held by pending handlers go with their contexts, before the
    // bookkeeping they report to.
    acceptor.reset();
    countersTimer.reset();
    drainTimer.reset();
    retryTimer.reset();
    workers.clear();
  }

  std::string requestId() {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%06llx%06llx", static_cast<unsigned long long>(idPrefix),
                  static_cast<unsigned long long>(nextId.fetch_add(1) & 0xffffffu));
    return buf;
  }

  void accept();
  void onAccepted(Socket socket, Worker& worker);
  void releaseClient(const std::string& key);
  void connectionClosed();
  void beginDrain();
  void finish();
  void scheduleCounters();
};

struct Connection : std::enable_shared_from_this<Connection> {
  enum class Phase { Idle, Header, Body, Handling, Writing, Lingering, Closed };

  Front& server;
  Worker& worker;
  Stream stream;
  beast::flat_buffer buffer;
  std::optional<RequestParser> parser;
  std::string address, client;
  Phase phase = Phase::Header;
  int served = 0;
  bool closeAfterReply = false;
  // The request being served.
  Clock::time_point started;
  std::string id, name;
  std::unique_ptr<Response> response;
  std::string note;

  Connection(Front& s, Worker& w, Socket socket, std::string addr, std::string key)
      : server(s),
        worker(w),
        stream(std::move(socket)),
        buffer(s.options.maxHeaderBytes + 16 * 1024),
        address(std::move(addr)),
        client(std::move(key)) {}

  ~Connection() {
    {
      std::lock_guard lock(worker.liveMutex);
      worker.live.erase(this);
    }
    server.releaseClient(client);
    server.connectionClosed();
  }

  const HttpOptions& opt() const { return server.options; }

  void start() {
    {
      std::lock_guard lock(worker.liveMutex);
      worker.live.insert(this);
    }
    if (server.draining) return close();
    // The header deadline of the first request runs from the accept.
    beginHeader();
  }

  void close() {
    if (phase == Phase::Closed) return;
    phase = Phase::Closed;
    {
      std::lock_guard lock(worker.liveMutex);
      worker.live.erase(this);
    }
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.close();
  }

  /// Closes after a refusal. Unread request bytes make the kernel reset the connection, and
  /// the reset can overtake the refusal on its way to the client: so first stop sending,
  /// then read and drop what still comes for a moment.
  void lingerClose() {
    phase = Phase::Lingering;
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::milliseconds(1000));
    lingerRead(0);
  }
  void lingerRead(size_t dropped) {
    thread_local char scratch[16384];
    stream.async_read_some(net::buffer(scratch),
                           [self = shared_from_this(), dropped](beast::error_code ec, size_t n) {
                             if (self->phase == Phase::Closed) return;
                             if (ec || dropped + n > (1u << 20)) return self->close();
                             self->lingerRead(dropped + n);
                           });
  }

  /// Called on this connection's thread when the server starts draining.
  void drain() {
    if (phase == Phase::Idle || phase == Phase::Header || phase == Phase::Lingering) return close();
    closeAfterReply = true;
  }

  // --- reading ---

  /// A kept-alive connection: the next request's header must be complete within the idle
  /// time from the end of the last reply (one deadline and one read, not two).
  void waitForNextRequest() { readHeader(opt().idleTimeoutMs); }

  /// The header of a new connection's first request, from the accept.
  void beginHeader() { readHeader(opt().headerTimeoutMs); }

  void readHeader(int deadlineMs) {
    phase = buffer.size() > 0 || served == 0 ? Phase::Header : Phase::Idle;
    stream.expires_after(std::chrono::milliseconds(deadlineMs));
    parser.emplace(opt().maxHeaderCount);
    parser->header_limit(static_cast<std::uint32_t>(opt().maxHeaderBytes));
    parser->body_limit(static_cast<std::uint64_t>(opt().maxRequestBytes));
    http::async_read_header(
        stream, buffer, *parser,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (phase == Phase::Closed) return;
    if (ec) {
      if (ec == beast::error::timeout) {
        // A kept-alive connection that sent nothing more was idle; one that began a request
        // and did not finish its header ran out of time.
        const bool idle = served > 0 && !parser->got_some();
        server.counters.count(idle ? Refusal::IdleClosed : Refusal::HeaderTimeout);
        return close();
      }
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        const bool count = parser && parser->tooManyFields();
        server.counters.count(count ? Refusal::TooManyHeaders : Refusal::HeaderTooLarge);
        return refuse(431, count ? "too many header fields" : "header too large");
      }
      if (ec == http::error::body_limit) return refuseTooLarge();
      if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
          ec == net::error::operation_aborted)
        return close();
      server.counters.count(Refusal::BadRequest);
      return refuse(400, "not HTTP");
    }
    started = Clock::now();
    id = server.requestId();
    name = printable(std::string(parser->get().method_string()) + " " + std::string(parser->get().target()));
    const auto& req = parser->get();
    if (parser->chunked() || (req.method() == http::verb::post && !parser->content_length())) {
      server.counters.count(Refusal::LengthRequired);
      return refuse(411, "length required");
    }
    if (parser->content_length() && *parser->content_length() > opt().maxRequestBytes)
      return refuseTooLarge();
    if (parser->is_done()) return handle();
    // Only now, with the size known to fit, does the client hear it may send the body.
    const auto expect = req[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      phase = Phase::Writing;
      stream.expires_after(std::chrono::milliseconds(opt().writeGraceMs));
      net::async_write(stream, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](beast::error_code e, size_t) {
                         if (self->phase == Phase::Closed) return;
                         if (e) return self->close();
                         self->readBody();
                       });
      return;
    }
    readBody();
  }

  void readBody() {
    phase = Phase::Body;
    const uint64_t length = parser->content_length().value_or(0);
    const auto ms = static_cast<int64_t>(opt().bodyGraceMs) +
                    static_cast<int64_t>(length * 1000 / std::max(1, opt().bodyMinBytesPerSecond));
    stream.expires_after(std::chrono::milliseconds(ms));
    http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (self->phase == Phase::Closed) return;
      // A deadline closes the stream: there is no answering after it.
      if (ec == beast::error::timeout) {
        self->server.counters.count(Refusal::BodyTimeout);
        return self->close();
      }
      if (ec == http::error::body_limit) return self->refuseTooLarge();
      if (ec) return self->close();
      self->handle();
    });
  }

  // --- handling ---

  void refuseTooLarge() {
    server.counters.count(Refusal::BodyTooLarge);
    refuse(413, "request too large");
  }

  /// Answers and closes: what is left of the request stays unread.
  void refuse(int status, std::string why) {
    closeAfterReply = true;
    if (id.empty()) id = server.requestId();
    if (name.empty()) name = "?";
    if (started == Clock::time_point{}) started = Clock::now();
    respond(Reply{status, "", "text/plain", std::move(why)});
  }

  void handle() {
    phase = Phase::Handling;
    server.counters.requests.fetch_add(1, std::memory_order_relaxed);
    Request req = parser->release();
    parser.reset();
    const std::string_view target(req.target().data(), req.target().size());
    const size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
    const std::string& base = server.basePath;
    if (!path.starts_with(base)) return respond(Reply{404, "", "text/plain", "no such path"});
    path.remove_prefix(base.size());

    static constexpr std::string_view kService = "/Server/WebService/main.asmx/";
    if (path.starts_with(kService) && validFunctionName(path.substr(kService.size()))) {
      name = std::string(path.substr(kService.size()));
      if (req.method() != http::verb::post) return respond(Reply{404, "", "text/plain", "not a POST"});
      // The client never posts multipart; refuse it rather than guess at its parts.
      const auto type = req[http::field::content_type];
      if (type.size() >= 9 && beast::iequals(type.substr(0, 9), "multipart")) {
        return respond(Reply{400, "", "text/plain", "bad request: multipart body"});
      }
      return call(req.body());
    }
    if (req.method() == http::verb::get && path == "/api/config/GetFile") {
      name = "GetFile";
      auto file = queryParam(query, "fileName");
      if (!file) return respond(Reply{400, "", "text/plain", "no file name"});
      return respond(server.service.getFile(*file));
    }
    if (req.method() == http::verb::get && path == "/health") {
      name = "health";
      if (server.draining)
        return respond(Reply{503, R"({"status":"stopping"})", "application/json", "stopping"});
      return respond(server.service.health());
    }
    respond(Reply{404, "", "text/plain", "no such path"});
  }

  void call(const std::string& body) {
    // Uploads wait for their commit in the store's queue, not here; beyond the bound the
    // store is behind, and a client is better told so than kept waiting.
    if (server.callsInFlight.load() >= opt().maxCallsInFlight) {
      server.counters.count(Refusal::Busy);
      return respond(Reply{503, "", "text/plain", "busy"});
    }
    server.callsInFlight.fetch_add(1);
    server.service.callAsync(
        name, body, CallContext{address}, [self = shared_from_this()](Reply reply) mutable {
          self->server.callsInFlight.fetch_sub(1);
          // At once when the reply is ready on this thread; posted from the store's thread.
          Worker& w = self->worker;
          net::dispatch(w.ioc, [self = std::move(self), reply = std::move(reply)]() mutable {
            self->respond(std::move(reply));
          });
        });
  }

  // --- writing ---

  void respond(Reply reply) {
    if (phase == Phase::Closed) return;
    if (reply.status == 429) server.counters.count(Refusal::RateLimited);
    note = std::move(reply.note);
    response = std::make_unique<Response>(static_cast<http::status>(reply.status), 11);
    if (!reply.bytes().empty()) response->set(http::field::content_type, reply.contentType);
    response->set("X-Request-Id", id);
    response->body() =
        reply.shared ? std::move(reply.shared) : std::make_shared<const std::string>(std::move(reply.body));
    ++served;
    const bool keep = !closeAfterReply && !server.draining && served < opt().keepAliveMaxRequests;
    response->keep_alive(keep);
    response->prepare_payload();
    phase = Phase::Writing;
    const auto ms = static_cast<int64_t>(opt().writeGraceMs) +
                    static_cast<int64_t>(SharedBody::size(response->body()) * 1000 /
                                         std::max(1, opt().bodyMinBytesPerSecond));
    stream.expires_after(std::chrono::milliseconds(ms));
    http::async_write(stream, *response, [self = shared_from_this(), keep](beast::error_code ec, size_t) {
      self->onWritten(ec, keep);
    });
  }

  void onWritten(beast::error_code ec, bool keep) {
    if (ec == beast::error::timeout) server.counters.count(Refusal::WriteTimeout);
    logLine(ec ? " (reply not delivered)" : "");
    response.reset();
    id.clear();
    name.clear();
    started = {};
    if (phase == Phase::Closed) return;
    if (!ec && closeAfterReply && !server.draining) return lingerClose();
    if (ec || !keep || server.draining) return close();
    waitForNextRequest();
  }

  void logLine(const char* suffix) {
    const int status = response ? static_cast<int>(response->result_int()) : 0;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    char figures[96];
    std::snprintf(figures, sizeof figures, " %d bytes=%zu ms=%.2f", status,
                  response ? static_cast<size_t>(SharedBody::size(response->body())) : size_t{0}, ms);
    std::string line = address + " rid=" + id + " " + name + figures;
    if (!note.empty()) line += " " + printable(note);
    line += suffix;
    if (status >= 500) {
      log::error(line);
    } else if (status >= 400) {
      log::warning(line);
    } else {
      log::info(line);
    }
  }
};

// --- listener and lifecycle ----------------------------------------------------------------------

void Front::accept() {
  if (draining) return;
  Worker& target = *workers[nextWorker++ % workers.size()];
  acceptor->async_accept(target.ioc, [this, &target](beast::error_code ec, Socket socket) {
    if (ec == net::error::operation_aborted || draining) return;
    if (ec) {
      // Out of descriptors (or another passing failure): wait a little instead of spinning.
      counters.count(Refusal::ConnectionsTotal);
      retryTimer->expires_after(std::chrono::milliseconds(50));
      retryTimer->async_wait([this](beast::error_code e) {
        if (!e) accept();
      });
      return;
    }
    onAccepted(std::move(socket), target);
    accept();
  });
}

void Front::onAccepted(Socket socket, Worker& worker) {
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return;  // already gone
  std::string address = peer.address().is_v6() && peer.address().to_v6().is_v4_mapped()
                            ? net::ip::make_address_v4(net::ip::v4_mapped, peer.address().to_v6()).to_string()
                            : peer.address().to_string();
  std::string key = clientKey(address);
  counters.accepted.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(clientsMutex);
    if (counters.open.load() >= static_cast<uint64_t>(maxConnections)) {
      counters.count(Refusal::ConnectionsTotal);
      return;  // the socket closes as it goes out of scope
    }
    int& n = perClient[key];
    if (n >= options.maxConnectionsPerClient) {
      counters.count(Refusal::ConnectionsPerClient);
      return;
    }
    ++n;
    counters.open.fetch_add(1);
  }
  live.fetch_add(1);
  socket.set_option(tcp::no_delay(true), ec);
  auto conn =
      std::make_shared<Connection>(*this, worker, std::move(socket), std::move(address), std::move(key));
  // The socket belongs to the worker's context: start it there.
  net::post(worker.ioc, [conn] { conn->start(); });
}

void Front::releaseClient(const std::string& key) {
  std::lock_guard lock(clientsMutex);
  auto it = perClient.find(key);
  if (it != perClient.end() && --it->second <= 0) perClient.erase(it);
  counters.open.fetch_sub(1);
}

void Front::connectionClosed() {
  if (live.fetch_sub(1) == 1 && draining) finish();
}

void Front::beginDrain() {
  // On the acceptor's thread.
  if (draining.exchange(true)) return;
  beast::error_code ec;
  acceptor->close(ec);
  retryTimer->cancel();
  for (auto& w : workers) {
    Worker* worker = w.get();
    net::post(worker->ioc, [worker] {
      std::vector<Connection*> all;
      {
        std::lock_guard lock(worker->liveMutex);
        all.assign(worker->live.begin(), worker->live.end());
      }
      for (Connection* c : all) c->drain();
    });
  }
  drainTimer->expires_after(std::chrono::milliseconds(options.drainTimeoutMs));
  drainTimer->async_wait([this](beast::error_code e) {
    if (e) return;
    // Whatever is still open has had its time.
    for (auto& w : workers) {
      Worker* worker = w.get();
      net::post(worker->ioc, [worker] {
        std::vector<Connection*> all;
        {
          std::lock_guard lock(worker->liveMutex);
          all.assign(worker->live.begin(), worker->live.end());
        }
        for (Connection* c : all) c->close();
      });
    }
    finish();
  });
  if (live.load() == 0) finish();
}

void Front::finish() {
  if (finished.exchange(true)) return;
  for (auto& g : guards) g.reset();
  for (auto& w : workers) {
    Worker* worker = w.get();
    // Let handlers of the closing connections run once more, then stop.
    net::post(worker->ioc, [worker] { worker->ioc.stop(); });
  }
}

void Front::scheduleCounters() {
  if (options.countersIntervalMs <= 0) return;
  countersTimer->expires_after(std::chrono::milliseconds(options.countersIntervalMs));
  countersTimer->async_wait([this](beast::error_code ec) {
    if (ec || draining) return;
    const HttpCounters now = counters.snapshot();
    log::info(counterLine(now, lastLine, options.countersIntervalMs));
    // Hand memory freed after a burst back to the system; glibc keeps it otherwise.
    if (now.requests != requestsAtTrim && now.open < 16) {
      malloc_trim(0);
      requestsAtTrim = now.requests;
    }
    lastLine = now;
    scheduleCounters();
  });
}

}  // namespace

struct HttpServer::Impl {
  Impl(Service& s, HttpOptions o) : front(s, std::move(o)) {}
  Front front;
};

HttpServer::HttpServer(Service& service, HttpOptions options)
    : impl_(std::make_unique<Impl>(service, std::move(options))) {}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::bind(std::string* error) {
  auto& o = impl_->front.options;
  const auto base = normaliseBasePath(o.basePath);
  if (!base) {
    if (error) *error = "invalid base path";
    return false;
  }
  impl_->front.basePath = *base;
  if (o.port < 0 || o.port > 65535) {
    if (error) *error = "invalid port";
    return false;
  }
  const unsigned cores = usableCores();
  const size_t threads = o.threads > 0 ? static_cast<size_t>(o.threads) : cores;
  for (size_t i = 0; i < threads; ++i) {
    impl_->front.workers.push_back(std::make_unique<Worker>());
    impl_->front.guards.emplace_back(net::make_work_guard(impl_->front.workers.back()->ioc));
  }
  // Descriptors left for the store, logs and files served stay out of the cap.
  rlimit files{};
  int cap = o.maxConnections;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    cap = std::min<int>(cap, static_cast<int>(files.rlim_cur) - 64);
  }
  impl_->front.maxConnections = std::max(1, cap);
  if (impl_->front.maxConnections < o.maxConnections) {
    log::warning("http: connections capped at " + std::to_string(impl_->front.maxConnections) +
                 " by the limit on open files");
  }

  auto& ioc = impl_->front.workers.front()->ioc;
  impl_->front.acceptor = std::make_unique<tcp::acceptor>(ioc);
  impl_->front.countersTimer = std::make_unique<net::steady_timer>(ioc);
  impl_->front.drainTimer = std::make_unique<net::steady_timer>(ioc);
  impl_->front.retryTimer = std::make_unique<net::steady_timer>(ioc);
  beast::error_code ec;
  const auto address = net::ip::make_address(o.host, ec);
  if (ec) {
    if (error) *error = "invalid address " + o.host;
    return false;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(o.port));
  auto& a = *impl_->front.acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(1024, ec);
  if (ec) {
    if (error) *error = "cannot listen on " + o.host + ":" + std::to_string(o.port) + ": " + ec.message();
    return false;
  }
  impl_->front.boundPort = a.local_endpoint().port();
  return true;
}

int HttpServer::port() const {
  return impl_->front.boundPort;
}

bool HttpServer::running() const {
  return impl_->front.isRunning;
}

bool HttpServer::run() {
  auto& impl = impl_->front;
  if (!impl.acceptor || !impl.acceptor->is_open()) return false;
  {
    std::lock_guard lock(impl.stateMutex);
    if (impl.stopRequested) return true;
  }
  net::post(impl.workers.front()->ioc, [&impl] {
    impl.accept();
    impl.scheduleCounters();
  });
  std::vector<std::thread> threads;
  for (size_t i = 1; i < impl.workers.size(); ++i) {
    threads.emplace_back([w = impl.workers[i].get()] { w->ioc.run(); });
  }
  impl.isRunning = true;
  impl.stateChanged.notify_all();
  impl.workers.front()->ioc.run();
  for (auto& t : threads) t.join();
  // Uploads still in the store's queue complete (their commits stay valid); their replies,
  // posted to the stopped contexts, are run once below and the connections dropped.
  impl.service.drain();
  for (auto& w : impl.workers) {
    w->ioc.restart();
    w->ioc.poll();
  }
  impl.isRunning = false;
  return true;
}

void HttpServer::stop() {
  if (!impl_) return;
  auto& impl = impl_->front;
  {
    std::lock_guard lock(impl.stateMutex);
    if (impl.stopRequested) return;
    impl.stopRequested = true;
  }
  if (impl.workers.empty()) return;
  net::post(impl.workers.front()->ioc, [&impl] { impl.beginDrain(); });
}

HttpCounters HttpServer::counters() const {
  return impl_->front.counters.snapshot();
}

}  // namespace ls::server
