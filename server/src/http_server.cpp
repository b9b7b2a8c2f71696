// HTTP front of the game server on Asio.
//
// Sections: counters, buffers and reply heads, routes, connection (reading, requests,
// replies, closing), listener and lifecycle.
//
// Threads: one io_context per event thread; a connection lives on one of them from accept
// to close, so its state needs no lock. Requests are handled on the event thread; an upload
// is handed to the store, whose thread posts the reply back once it is durable, so no
// thread ever waits on a commit. One acceptor (on the first event thread) hands sockets
// round-robin to the event threads.
//
// Reading: sockets are non-blocking and read as readiness is reported, into one scratch
// buffer per thread; a connection keeps only the bytes it was sent (a silent connection holds
// no buffer at all), and a body grows with what arrived, never past the length declared and
// reserved from the byte budget. The head is read strictly (http_head.hpp).
//
// Time limits: each phase of a connection has one deadline, never restarted by a byte
// arriving: the whole header from the accept (or, kept alive, from the last reply), the body
// from the end of the header at a minimum rate, the reply at a minimum rate. One timer per
// connection carries it; a later deadline does not touch the timer (it re-arms when it
// fires early), so a request that is read, answered and written at once costs no timer work.
#include <utility>  // before Asio: Boost 1.74's Asio uses std::exchange without including it

#include "ls/server/http_server.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http_head.hpp"
#include "ls/core/log.hpp"
#include "ls/wire/codec.hpp"

namespace ls::server {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;
// Sockets and timers bound to an io_context's own executor type: the type-erased default
// executor costs a copy and a destruction on every operation.
using Executor = net::io_context::executor_type;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Timer = net::basic_waitable_timer<Clock, net::wait_traits<Clock>, Executor>;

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
    case Refusal::UriTooLong:
      return "uri-too-long";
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
    case Refusal::BytesInFlight:
      return "bytes-in-flight";
    case Refusal::Busy:
      return "busy";
    case Refusal::RateLimited:
      return "rate-limited";
    case Refusal::WriteTimeout:
      return "write-timeout";
    case Refusal::IdleClosed:
      return "idle-closed";
    case Refusal::SilentClosed:
      return "silent-closed";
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

size_t formBodyLimit(size_t jsonBytes) {
  // A block is stored as it is when it does not compress (8 bytes of header), enciphered
  // with up to 16 bytes of padding, then Base64; "+", "/" and "=" travel as "%252B".
  const size_t block = jsonBytes + 8 + 16;
  const size_t base64 = (block + 2) / 3 * 4;
  return 5 + base64 * 5;
}

namespace {

constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr size_t kLingerBytes = 16u << 20;
/// A body on GET, HEAD or OPTIONS means nothing here; it is read and dropped up to this.
constexpr size_t kIgnoredBodyLimit = 64u * 1024u;
constexpr int kRetryAfterSeconds = 2;
/// Connections admitted beyond the cap while the silent ones they displace are closing.
constexpr int kOvershoot = 32;
/// Reads one connection makes before letting the others of its thread run.
constexpr int kReadsPerTurn = 16;
constexpr std::string_view kServicePrefix = "/Server/WebService/main.asmx/";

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

// --- buffers and reply heads -------------------------------------------------------------------

/// Growable bytes that are not zero-filled when they grow (a body's bytes are written once,
/// by the read that receives them).
class ByteBuffer {
 public:
  const char* data() const { return p_.get(); }
  size_t size() const { return size_; }
  size_t spare() const { return cap_ - size_; }
  char* end() { return p_.get() + size_; }
  void commit(size_t n) { size_ += n; }
  void reserve(size_t n) {
    if (n <= cap_) return;
    auto p = std::make_unique_for_overwrite<char[]>(n);
    if (size_ > 0) std::memcpy(p.get(), p_.get(), size_);
    p_ = std::move(p);
    cap_ = n;
  }
  void append(const char* p, size_t n) {
    if (n > spare()) reserve(std::max(size_ + n, cap_ * 2));
    std::memcpy(end(), p, n);
    size_ += n;
  }
  void release() {
    p_.reset();
    size_ = cap_ = 0;
  }
  std::string_view view() const { return {p_.get(), size_}; }

 private:
  std::unique_ptr<char[]> p_;
  size_t size_ = 0, cap_ = 0;
};

/// "Date: <IMF-fixdate>\r\n", formatted once a second per thread.
std::string_view dateField() {
  thread_local std::time_t last = -1;
  thread_local std::string field;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    field = "Date: " + http1::httpDate(now) + "\r\n";
    last = now;
  }
  return field;
}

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

// --- routes ----------------------------------------------------------------------------------------

struct Route {
  enum class Kind { Function, GetFile, Health, Custom };
  Kind kind = Kind::Custom;
  std::string path;  // after the base path: exact, or a prefix for Custom
  GetHandler handler;
  AsyncGetHandler asyncHandler;  // a Custom route that answers later, instead of `handler`

  bool post() const { return kind == Kind::Function; }
  std::string_view allow() const { return post() ? "POST, OPTIONS" : "GET, HEAD, OPTIONS"; }
};

// --- connection ----------------------------------------------------------------------------------

struct Connection;

struct Worker {
  // Intrusive lists of this thread's connections, touched only on this thread.
  Connection* all = nullptr;
  Connection* silentFirst = nullptr;  // oldest
  Connection* silentLast = nullptr;
  /// When the oldest silent connection fell silent (steady nanoseconds), for the acceptor.
  std::atomic<int64_t> oldestSilent{INT64_MAX};
  /// When the acceptor last had this thread close its long-silent connections.
  std::atomic<int64_t> lastSweep{0};
  // Last, so that connections its pending handlers still hold go first, while the lists
  // they unlink from are alive.
  net::io_context ioc{1};
};

/// The whole front; HttpServer::Impl only holds it.
struct Front {
  Service& service;
  HttpOptions options;
  std::string basePath;
  std::vector<Route> routes;
  struct FunctionLimit {
    std::string_view name;
    size_t bodyBytes;
  };
  std::vector<FunctionLimit> functionLimits;
  size_t defaultFunctionLimit = 0;
  ByteBudget budget;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::optional<net::executor_work_guard<net::io_context::executor_type>>> guards;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<net::steady_timer> countersTimer, noticeTimer, drainTimer, retryTimer;
  std::atomic<int> callsInFlight{0};
  size_t nextWorker = 0;
  int boundPort = -1;
  int maxConnections = 0;

  AtomicCounters counters;
  HttpCounters lastLine;
  uint64_t requestsAtTrim = 0;
  std::mutex clientsMutex;
  std::unordered_map<std::string, int> perClient;

  /// `noticing`: stopped, /health says so, everything else is served as before (drainNoticeMs);
  /// `draining`: no more accepting, requests in flight finishing.
  std::atomic<bool> isRunning{false}, noticing{false}, draining{false}, finished{false};
  std::atomic<uint64_t> live{0};
  std::mutex stateMutex;
  std::condition_variable stateChanged;
  bool stopRequested = false;

  uint64_t idPrefix = 0;
  std::atomic<uint64_t> nextId{0};

  Front(Service& s, HttpOptions o)
      : service(s),
        options(std::move(o)),
        budget(options.bodyBytesInFlight, options.bodyBytesInFlight / 16, options.bodyBytesInFlight / 4) {
    idPrefix = std::random_device{}() & 0xffffffu;
    const ServiceOptions& so = service.options();
    const auto limit = [&](size_t json) { return std::min(options.maxRequestBytes, formBodyLimit(json)); };
    functionLimits = {
        {"SaveDataRunner", limit(so.maxRequestJson)}, {"GetDataRunner", limit(so.maxQueryJson)},
        {"ListRuns", limit(so.maxQueryJson)},         {"GetRun", limit(so.maxQueryJson)},
        {"LogEvents", limit(so.maxEventJson)},
    };
    // Names the front does not know still reach the service (which answers 404), with a
    // query's limit.
    defaultFunctionLimit = limit(so.maxQueryJson);
    routes.push_back({Route::Kind::GetFile, "/api/config/GetFile", {}, {}});
    routes.push_back({Route::Kind::Health, "/health", {}, {}});
  }
  ~Front() {
    // Connections still held by pending handlers go with their contexts, before the
    // bookkeeping they report to.
    acceptor.reset();
    countersTimer.reset();
    noticeTimer.reset();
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

  bool underPressure() const {
    return counters.open.load(std::memory_order_relaxed) * 4 >= static_cast<uint64_t>(maxConnections) * 3;
  }

  size_t functionLimit(std::string_view name) const {
    for (const auto& f : functionLimits)
      if (f.name == name) return f.bodyBytes;
    return defaultFunctionLimit;
  }

  /// The route of a path after the base path; null when none.
  const Route* route(std::string_view path) const {
    for (const auto& r : routes)
      if (r.kind != Route::Kind::Custom && path == r.path) return &r;
    for (const auto& r : routes)
      if (r.kind == Route::Kind::Custom && path.starts_with(r.path)) return &r;
    return nullptr;
  }

  void accept();
  void onAccepted(Socket socket, Worker& worker);
  bool makeRoom();
  void sweepSilent();
  void releaseClient(const std::string& key, bool counted);
  void connectionClosed();
  void beginDrain();
  void finish();
  void scheduleCounters();
};

/// Route of every function: the service knows which names exist.
const Route kFunctionRoute{Route::Kind::Function, std::string(kServicePrefix), {}, {}};

struct Connection : std::enable_shared_from_this<Connection> {
  enum class Phase { Silent, Head, Body, Handling, Writing, Lingering, Closed };

  Front& front;
  Worker& worker;
  Socket socket;
  Timer timer;
  IpAddress peerIp;
  std::string peer, peerKey;  // the peer's address and its clientKey (the connection caps)
  bool trustedPeer = false;
  bool countedPerClient = false;
  Clock::time_point accepted, lastReply;
  Phase phase = Phase::Silent;
  int served = 0;
  bool closeAfterReply = false;
  bool inDrive = false, pendingParse = false;

  // Bytes received and not yet taken: a head, the start of a body, pipelined requests. The
  // request's head stays in it (its fields are views into it) until the request is done.
  std::string in;
  size_t consumed = 0;  // bytes of `in` that belong to the request being served
  http1::HeadReader reader;
  http1::Head head;
  http1::Request request;
  const Route* route = nullptr;
  ByteBuffer body;
  size_t bodyLength = 0;
  size_t reserved = 0;  // bytes of the budget this request holds
  std::string budgetClient, budgetNetwork;

  // The request being served, for its reply and its log line.
  Clock::time_point started;
  std::string id, name, client, note;
  std::string_view function;
  bool nameFromHead = false;  // the log names the method and target (still in `in`)
  bool headOnly = false;
  bool sendingContinue = false;
  // A reply the service gave while callAsync was still running: it goes out once that
  // returned, so that nothing the call may still read is reset under it.
  bool inCall = false;
  std::optional<std::pair<Reply, std::string>> deferred;

  // The reply being written.
  std::string outHead;
  std::shared_ptr<const std::string> outBody;
  size_t outDone = 0;
  int status = 0;
  bool keep = false;
  // A 503 of the front's own limits: the server is well, only busy, so it is not logged as
  // a server error when request lines are sampled or off (the counter line shows them).
  bool shed = false;

  // The deadline of the phase, and the time the timer is set to wake (never later).
  Clock::time_point deadline = Clock::time_point::max(), armedFor = Clock::time_point::max();
  uint64_t timerGeneration = 0;
  size_t lingered = 0;

  // Links of the worker's lists.
  Connection *allPrev = nullptr, *allNext = nullptr;
  Connection *silentPrev = nullptr, *silentNext = nullptr;
  bool inAll = false, inSilent = false;
  Clock::time_point silentSince;

  Connection(Front& f, Worker& w, Socket s, IpAddress ip, std::string address, std::string key, bool trusted,
             bool counted)
      : front(f),
        worker(w),
        socket(std::move(s)),
        timer(w.ioc.get_executor()),
        peerIp(ip),
        peer(std::move(address)),
        peerKey(std::move(key)),
        trustedPeer(trusted),
        countedPerClient(counted),
        accepted(Clock::now()),
        reader(http1::HeadLimits{f.options.maxHeaderBytes, f.options.maxTargetBytes,
                                 f.options.maxHeaderCount}) {}

  ~Connection() {
    unlinkAll();
    leaveSilent();
    releaseBudget();
    front.releaseClient(peerKey, countedPerClient);
    front.connectionClosed();
  }

  const HttpOptions& opt() const { return front.options; }

  // --- lists ---

  void linkAll() {
    allNext = worker.all;
    if (allNext) allNext->allPrev = this;
    worker.all = this;
    inAll = true;
  }
  void unlinkAll() {
    if (!inAll) return;
    if (allPrev) allPrev->allNext = allNext;
    if (allNext) allNext->allPrev = allPrev;
    if (worker.all == this) worker.all = allNext;
    allPrev = allNext = nullptr;
    inAll = false;
  }
  static int64_t nanos(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
  void enterSilent() {
    silentSince = Clock::now();
    silentPrev = worker.silentLast;
    silentNext = nullptr;
    if (silentPrev) {
      silentPrev->silentNext = this;
    } else {
      worker.silentFirst = this;
      worker.oldestSilent.store(nanos(silentSince), std::memory_order_relaxed);
    }
    worker.silentLast = this;
    inSilent = true;
  }
  void leaveSilent() {
    if (!inSilent) return;
    if (silentPrev) silentPrev->silentNext = silentNext;
    if (silentNext) silentNext->silentPrev = silentPrev;
    if (worker.silentLast == this) worker.silentLast = silentPrev;
    if (worker.silentFirst == this) {
      worker.silentFirst = silentNext;
      worker.oldestSilent.store(silentNext ? nanos(silentNext->silentSince) : INT64_MAX,
                                std::memory_order_relaxed);
    }
    silentPrev = silentNext = nullptr;
    inSilent = false;
  }

  // --- deadlines ---

  void setDeadline(Clock::time_point d) {
    deadline = d;
    if (armedFor <= d) return;  // an earlier wake-up is pending; it sets the timer again
    armedFor = d;
    const uint64_t generation = ++timerGeneration;
    timer.expires_at(d);
    timer.async_wait(
        [self = shared_from_this(), generation](const ErrorCode& ec) { self->onTimer(generation, ec); });
  }
  void clearDeadline() { deadline = Clock::time_point::max(); }

  void onTimer(uint64_t generation, const ErrorCode& ec) {
    if (generation != timerGeneration) return;  // replaced by an earlier deadline
    armedFor = Clock::time_point::max();
    if (ec || phase == Phase::Closed) return;
    if (deadline == Clock::time_point::max()) return;
    if (Clock::now() < deadline) return setDeadline(deadline);
    onDeadline();
  }

  void onDeadline() {
    switch (phase) {
      case Phase::Silent:
        front.counters.count(served == 0 ? Refusal::HeaderTimeout : Refusal::IdleClosed);
        break;
      case Phase::Head:
        front.counters.count(served > 0 && !reader.begun() ? Refusal::IdleClosed : Refusal::HeaderTimeout);
        break;
      case Phase::Body:
        front.counters.count(Refusal::BodyTimeout);
        break;
      case Phase::Writing:
        front.counters.count(Refusal::WriteTimeout);
        if (!sendingContinue) logLine(" (reply not delivered)");
        break;
      default:
        break;
    }
    close();
  }

  // --- lifecycle ---

  void start() {
    linkAll();
    if (front.draining) return close();
    ErrorCode ec;
    socket.non_blocking(true, ec);
    if (ec) return close();
    beginSilent(accepted + std::chrono::milliseconds(opt().headerTimeoutMs));
    drive();
  }

  /// Waiting for the first byte of a request, until `until` (sooner under pressure).
  void beginSilent(Clock::time_point until) {
    phase = Phase::Silent;
    enterSilent();
    if (front.underPressure())
      until = std::min(until, silentSince + std::chrono::milliseconds(opt().firstByteTimeoutMs));
    setDeadline(until);
  }

  Clock::time_point headDeadline() const {
    return served == 0 ? accepted + std::chrono::milliseconds(opt().headerTimeoutMs)
                       : lastReply + std::chrono::milliseconds(opt().idleTimeoutMs);
  }

  /// Closed to make room, or silent (or lingering) too long under pressure.
  void closeSilent() {
    front.counters.count(Refusal::SilentClosed);
    close();
  }

  void close() {
    if (phase == Phase::Closed) return;
    phase = Phase::Closed;
    unlinkAll();
    leaveSilent();
    releaseBudget();
    clearDeadline();
    ++timerGeneration;
    timer.cancel();
    ErrorCode ec;
    socket.close(ec);
  }

  /// Closes after a reply: no more sending, then what the client still sends is read and
  /// dropped for a moment, so that the close does not reset the connection (which could
  /// overtake the reply on its way) and a client reading to the end sees it at once.
  void lingerClose() {
    phase = Phase::Lingering;
    ErrorCode ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    lingered = 0;
    releaseBudget();
    body.release();
    std::string().swap(in);
    // Its reply is out: it is worth no more than a silent connection, and makes room first.
    enterSilent();
    setDeadline(Clock::now() + kLingerTime);
    if (!inDrive) drive();
  }

  /// Called on this connection's thread when the server starts draining.
  void drain() {
    if (phase == Phase::Silent || phase == Phase::Head || phase == Phase::Lingering) return close();
    closeAfterReply = true;
  }

  // --- reading ---

  bool reading() const {
    return phase == Phase::Silent || phase == Phase::Head || phase == Phase::Body ||
           phase == Phase::Lingering;
  }

  /// Reads and parses while the phase wants bytes; the only place that reads. Completions
  /// of waits call it again; work done within it (a reply written at once) only sets the
  /// phase, so it never runs inside itself.
  void drive() {
    inDrive = true;
    int reads = 0;
    while (phase != Phase::Closed) {
      if (pendingParse) {
        pendingParse = false;
        parseHead();
        continue;
      }
      if (!reading()) break;
      if (++reads > kReadsPerTurn) {
        net::post(worker.ioc, [self = shared_from_this()] { self->drive(); });
        break;
      }
      thread_local std::array<char, 64 * 1024> scratch;
      ErrorCode ec;
      size_t n = 0;
      if (phase == Phase::Body) {
        const size_t left = bodyLength - body.size();
        // Doubling with what arrived, capped at the declared length: at most the body's
        // size, and a body that never comes costs nothing.
        if (body.spare() == 0)
          body.reserve(std::min(bodyLength, std::max(body.size() * 2, body.size() + 16 * 1024)));
        n = socket.read_some(net::buffer(body.end(), std::min(left, body.spare())), ec);
      } else if (phase == Phase::Lingering) {
        n = socket.read_some(net::buffer(scratch.data(), scratch.size()), ec);
      } else {
        // A head is read in pieces no larger than a head may be: the bytes after it (a
        // body's start) are kept with it until the request is done, so they stay few.
        n = socket.read_some(
            net::buffer(scratch.data(), std::min(scratch.size(), opt().maxHeaderBytes + 1024)), ec);
      }
      if (ec == net::error::would_block || ec == net::error::try_again) {
        socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const ErrorCode& e) {
          if (self->phase == Phase::Closed) return;
          if (e) return self->close();
          self->drive();
        });
        break;
      }
      if (ec || n == 0) {
        close();  // the peer closed or reset: nothing is left to answer
        break;
      }
      switch (phase) {
        case Phase::Silent:
          leaveSilent();
          phase = Phase::Head;
          setDeadline(headDeadline());
          [[fallthrough]];
        case Phase::Head:
          in.append(scratch.data(), n);
          parseHead();
          break;
        case Phase::Body:
          body.commit(n);
          if (body.size() == bodyLength) handle();
          break;
        case Phase::Lingering:
          lingered += n;
          if (lingered > kLingerBytes) close();
          break;
        default:
          break;
      }
    }
    inDrive = false;
  }

  // --- requests ---

  void parseHead() {
    const http1::Verdict v = reader.feed(in, head);
    switch (v) {
      case http1::Verdict::Incomplete:
        return;
      case http1::Verdict::Complete:
        return onHead();
      case http1::Verdict::Bad:
        front.counters.count(Refusal::BadRequest);
        return refuse(400, head.why.empty() ? "bad request" : std::string(head.why));
      case http1::Verdict::TargetTooLong:
        front.counters.count(Refusal::UriTooLong);
        return refuse(414, "target too long");
      case http1::Verdict::HeadTooLarge:
        front.counters.count(Refusal::HeaderTooLarge);
        return refuse(431, "header too large");
      case http1::Verdict::TooManyFields:
        front.counters.count(Refusal::TooManyHeaders);
        return refuse(431, "too many header fields");
      case http1::Verdict::VersionNotSupported:
        front.counters.count(Refusal::BadRequest);
        return refuse(505, "HTTP version");
    }
  }

  /// The client of this request: the peer, or whom a trusted proxy names.
  void resolveClient() {
    if (!trustedPeer) {
      client = peer;
      return;
    }
    std::vector<std::string_view> values;
    const std::string_view field =
        opt().forwardedHeader == ForwardedHeader::Forwarded ? "forwarded" : "x-forwarded-for";
    for (const auto& f : head.fields)
      if (http1::iequals(f.name, field)) values.push_back(f.value);
    client =
        values.empty() ? peer : opt().trustedProxies.clientOf(peerIp, values, opt().forwardedHeader).text();
  }

  void onHead() {
    started = Clock::now();
    id = front.requestId();
    front.counters.requests.fetch_add(1, std::memory_order_relaxed);
    request = http1::interpret(head);
    consumed = head.size;
    headOnly = request.method == http1::Method::Head;
    nameFromHead = true;
    resolveClient();
    if (request.refusal != 0) {
      if (request.refusal == 411) {
        front.counters.count(Refusal::LengthRequired);
      } else if (request.refusal == 400) {
        front.counters.count(Refusal::BadRequest);
      }
      return refuse(request.refusal, std::string(request.why));
    }
    if (request.asterisk) {
      closeAfterReply = request.hasBody;
      return answerOptions("GET, HEAD, POST, OPTIONS");
    }

    std::string_view path = request.path;
    const std::string& base = front.basePath;
    route = nullptr;
    if (path.starts_with(base) && (path.size() == base.size() || path[base.size()] == '/')) {
      path.remove_prefix(base.size());
      if (path.starts_with(kServicePrefix) && validFunctionName(path.substr(kServicePrefix.size()))) {
        route = &kFunctionRoute;
        function = path.substr(kServicePrefix.size());
      } else {
        route = front.route(path);
      }
    }
    if (!route) return answerEarly(404, "no such path");
    nameFromHead = false;
    if (route->post()) name = std::string(function);
    if (route->kind == Route::Kind::GetFile) name = "GetFile";
    if (route->kind == Route::Kind::Health) name = "health";
    if (route->kind == Route::Kind::Custom) nameFromHead = true;

    const http1::Method m = request.method;
    if (m == http1::Method::Options) {
      closeAfterReply = request.hasBody;
      return answerOptions(route->allow());
    }
    if (route->post() ? m != http1::Method::Post : (m != http1::Method::Get && m != http1::Method::Head))
      return answerEarly(405, "method not allowed", "Allow: " + std::string(route->allow()) + "\r\n");
    if (route->post() && !request.hasBody && head.count("content-length") == 0) {
      front.counters.count(Refusal::LengthRequired);
      return refuse(411, "length required");
    }
    if (route->post()) {
      // The client never posts multipart; refuse it rather than guess at its parts.
      const auto type = head.first("content-type");
      if (type.size() >= 9 && http1::iequals(type.substr(0, 9), "multipart"))
        return answerEarly(400, "bad request: multipart body");
    }

    const size_t limit = route->post() ? front.functionLimit(function) : kIgnoredBodyLimit;
    if (request.contentLength > limit) {
      front.counters.count(Refusal::BodyTooLarge);
      return refuse(413, "request too large");
    }
    bodyLength = static_cast<size_t>(request.contentLength);
    if (bodyLength == 0) return handle();

    const size_t already = std::min(in.size() - consumed, bodyLength);
    if (already < bodyLength) {
      // The body is still to come: it is held against the budget until handled.
      budgetClient = clientKey(client);
      budgetNetwork = networkKey(budgetClient);
      if (!front.budget.reserve(budgetClient, budgetNetwork, bodyLength)) {
        front.counters.count(Refusal::BytesInFlight);
        shed = true;
        return refuse(503, "busy: body bytes in flight",
                      "Retry-After: " + std::to_string(kRetryAfterSeconds) + "\r\n");
      }
      reserved = bodyLength;
    }
    body.reserve(already < bodyLength ? std::max<size_t>(already, std::min<size_t>(bodyLength, 16 * 1024))
                                      : bodyLength);
    body.append(in.data() + consumed, already);
    consumed += already;
    if (already == bodyLength) return handle();

    phase = Phase::Body;
    const auto ms = static_cast<int64_t>(opt().bodyGraceMs) +
                    static_cast<int64_t>(bodyLength * 1000 /
                                         static_cast<size_t>(std::max(1, opt().bodyMinBytesPerSecond)));
    setDeadline(Clock::now() + std::chrono::milliseconds(ms));
    // Only now, with the size known to fit, does the client hear it may send the body.
    if (request.expectContinue && already == 0) {
      sendingContinue = true;
      outHead = "HTTP/1.1 100 Continue\r\n\r\n";
      outBody.reset();
      outDone = 0;
      phase = Phase::Writing;
      write();
    }
  }

  void answerOptions(std::string_view allow) {
    status = 204;
    note = "options";
    writeReply(204, {}, nullptr, "Allow: " + std::string(allow) + "\r\n");
  }

  void releaseBudget() {
    if (reserved == 0) return;
    front.budget.release(budgetClient, budgetNetwork, reserved);
    reserved = 0;
  }

  void handle() {
    phase = Phase::Handling;
    clearDeadline();
    switch (route->kind) {
      case Route::Kind::Function:
        return call();
      case Route::Kind::GetFile: {
        body.release();
        auto file = queryParam(request.query, "fileName");
        if (!file) return respond(Reply{400, "", "text/plain", "no file name"});
        return respond(front.service.getFile(*file));
      }
      case Route::Kind::Health:
        body.release();
        // From the stop on: a load balancer takes the server out of rotation while it still serves.
        if (front.noticing || front.draining) {
          shed = true;  // meant, not a failure
          return respond(Reply{503, R"({"status":"draining"})", "application/json", "draining"});
        }
        return respond(front.service.health());
      case Route::Kind::Custom: {
        body.release();
        GetRequest get;
        get.path = request.path.substr(front.basePath.size());
        get.query = request.query;
        get.clientAddress = client;
        get.head = headOnly;
        get.header = [this](std::string_view n) { return head.first(n); };
        if (route->asyncHandler) return getAsync(get);
        GetReply r = route->handler(get);
        shed = r.shed;
        return respond(std::move(r.reply), extraFields(r.headers));
      }
    }
  }

  /// The reply's own fields as header lines. Framing is the front's; a field that could split
  /// the head is dropped.
  static std::string extraFields(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string extra;
    for (const auto& [k, v] : fields) {
      if (!http1::isFieldName(k) || http1::iequals(k, "content-length") ||
          http1::iequals(k, "transfer-encoding") || http1::iequals(k, "connection") ||
          http1::iequals(k, "date") || v.find_first_of("\r\n") != std::string::npos)
        continue;
      extra += k + ": " + v + "\r\n";
    }
    return extra;
  }

  /// A GET whose handler answers later: counted and answered as a function's call is.
  void getAsync(const GetRequest& get) {
    if (front.callsInFlight.load() >= opt().maxCallsInFlight) {
      front.counters.count(Refusal::Busy);
      shed = true;
      return respond(Reply{503, "", "text/plain", "busy"},
                     "Retry-After: " + std::to_string(kRetryAfterSeconds) + "\r\n");
    }
    front.callsInFlight.fetch_add(1);
    auto self = shared_from_this();
    inCall = true;
    route->asyncHandler(get, [self](GetReply r) mutable {
      self->front.callsInFlight.fetch_sub(1);
      Worker& w = self->worker;
      net::dispatch(w.ioc, [self = std::move(self), r = std::move(r)]() mutable {
        self->shed = r.shed;
        self->respond(std::move(r.reply), extraFields(r.headers));
      });
    });
    inCall = false;
    if (deferred) {
      auto [reply, extra] = std::move(*deferred);
      deferred.reset();
      respond(std::move(reply), std::move(extra));
    }
  }

  void call() {
    // The request's bytes are needed only while callAsync runs; their budget goes with them.
    ByteBuffer taken = std::move(body);
    body = ByteBuffer();
    const size_t held = reserved;
    reserved = 0;
    // Uploads wait for their commit in the store's queue, not here; beyond the bound the
    // store is behind, and a client is better told so than kept waiting.
    if (front.callsInFlight.load() >= opt().maxCallsInFlight) {
      if (held) front.budget.release(budgetClient, budgetNetwork, held);
      front.counters.count(Refusal::Busy);
      shed = true;
      return respond(Reply{503, "", "text/plain", "busy"},
                     "Retry-After: " + std::to_string(kRetryAfterSeconds) + "\r\n");
    }
    front.callsInFlight.fetch_add(1);
    auto self = shared_from_this();
    inCall = true;
    front.service.callAsync(name, taken.view(), CallContext{client}, [self](Reply reply) mutable {
      self->front.callsInFlight.fetch_sub(1);
      // At once when the reply is ready on this thread; posted from the store's thread.
      Worker& w = self->worker;
      net::dispatch(w.ioc, [self = std::move(self), reply = std::move(reply)]() mutable {
        self->respond(std::move(reply));
      });
    });
    inCall = false;
    if (held) front.budget.release(budgetClient, budgetNetwork, held);
    if (deferred) {
      auto [reply, extra] = std::move(*deferred);
      deferred.reset();
      respond(std::move(reply), std::move(extra));
    }
  }

  // --- replies ---

  /// A refusal decided from the head alone: the connection stays open when no body follows.
  void answerEarly(int code, std::string why, std::string extra = {}) {
    if (request.hasBody) return refuse(code, std::move(why), std::move(extra));
    respond(Reply{code, "", "text/plain", std::move(why)}, std::move(extra));
  }

  /// Answers and closes: what is left of the request stays unread.
  void refuse(int code, std::string why, std::string extra = {}) {
    closeAfterReply = true;
    if (id.empty()) id = front.requestId();
    if (name.empty()) name = "?";
    if (client.empty()) client = peer;
    if (started == Clock::time_point{}) started = Clock::now();
    respond(Reply{code, "", "text/plain", std::move(why)}, std::move(extra));
  }

  void respond(Reply reply, std::string extra = {}) {
    if (phase == Phase::Closed) return;
    if (inCall) {
      deferred.emplace(std::move(reply), std::move(extra));
      return;
    }
    if (reply.status == 429) front.counters.count(Refusal::RateLimited);
    // Whoever answers 503 (the service too: an upload nobody could verify now) says when to
    // try again.
    if (reply.status == 503 && extra.find("Retry-After:") == std::string::npos)
      extra += "Retry-After: " + std::to_string(kRetryAfterSeconds) + "\r\n";
    note = std::move(reply.note);
    std::shared_ptr<const std::string> bytes =
        reply.shared
            ? std::move(reply.shared)
            : (reply.body.empty() ? nullptr : std::make_shared<const std::string>(std::move(reply.body)));
    writeReply(reply.status, reply.contentType, std::move(bytes), extra);
  }

  void writeReply(int code, std::string_view contentType, std::shared_ptr<const std::string> bytes,
                  std::string_view extra) {
    status = code;
    ++served;
    keep = !closeAfterReply && request.keepAlive && request.refusal == 0 && !front.draining &&
           served < opt().keepAliveMaxRequests;
    const size_t length = bytes ? bytes->size() : 0;
    outHead.clear();
    outHead += "HTTP/1.1 ";
    outHead += std::to_string(code);
    outHead += ' ';
    outHead += http1::reasonPhrase(code);
    outHead += "\r\n";
    outHead += dateField();
    if (code != 204) {
      if (length > 0) {
        outHead += "Content-Type: ";
        outHead += contentType;
        outHead += "\r\n";
      }
      outHead += "Content-Length: ";
      outHead += std::to_string(length);
      outHead += "\r\n";
    }
    outHead += "X-Request-Id: ";
    outHead += id;
    outHead += "\r\n";
    outHead += extra;
    if (!keep) {
      outHead += "Connection: close\r\n";
    } else if (head.minor == 0) {
      outHead += "Connection: keep-alive\r\n";
    }
    outHead += "\r\n";
    outBody = headOnly || code == 204 ? nullptr : std::move(bytes);
    outDone = 0;
    phase = Phase::Writing;
    const auto ms = static_cast<int64_t>(opt().writeGraceMs) +
                    static_cast<int64_t>((outHead.size() + length) * 1000 /
                                         static_cast<size_t>(std::max(1, opt().bodyMinBytesPerSecond)));
    setDeadline(Clock::now() + std::chrono::milliseconds(ms));
    write();
  }

  void write() {
    for (;;) {
      const size_t headLeft = outDone < outHead.size() ? outHead.size() - outDone : 0;
      const size_t bodySize = outBody ? outBody->size() : 0;
      const size_t bodyDone = outDone > outHead.size() ? outDone - outHead.size() : 0;
      if (headLeft == 0 && bodyDone >= bodySize) return onWritten(true);
      std::array<net::const_buffer, 2> buffers = {
          net::const_buffer(outHead.data() + (outHead.size() - headLeft), headLeft),
          net::const_buffer(outBody ? outBody->data() + bodyDone : nullptr, bodySize - bodyDone)};
      ErrorCode ec;
      const size_t n = socket.write_some(buffers, ec);
      if (ec == net::error::would_block || ec == net::error::try_again) {
        socket.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const ErrorCode& e) {
          if (self->phase == Phase::Closed) return;
          if (e) return self->onWritten(false);
          self->write();
        });
        return;
      }
      if (ec) return onWritten(false);
      outDone += n;
    }
  }

  void onWritten(bool ok) {
    if (sendingContinue) {
      sendingContinue = false;
      outHead.clear();
      if (!ok) return close();
      phase = Phase::Body;
      setDeadline(deadline);
      if (!inDrive) drive();
      return;
    }
    logLine(ok ? "" : " (reply not delivered)");
    outBody.reset();
    if (!ok) return close();
    lastReply = Clock::now();
    if (!keep) return lingerClose();
    nextRequest();
  }

  void nextRequest() {
    id.clear();
    name.clear();
    note.clear();
    client.clear();
    function = {};
    nameFromHead = false;
    started = {};
    route = nullptr;
    request = {};
    headOnly = false;
    shed = false;
    body.release();
    reader.reset();
    in.erase(0, consumed);
    consumed = 0;
    if (in.empty() && in.capacity() > 4096) std::string().swap(in);  // an idle connection holds nothing
    if (!in.empty()) {
      // A pipelined request is already here.
      phase = Phase::Head;
      setDeadline(headDeadline());
      pendingParse = true;
    } else {
      beginSilent(headDeadline());
    }
    if (!inDrive) drive();
  }

  void logLine(const char* suffix) {
    const bool error = (status >= 500 && !shed) || *suffix != '\0';
    switch (opt().requestLog) {
      case RequestLog::All:
        break;
      case RequestLog::Sampled: {
        thread_local uint64_t seen = 0;
        if (!error && seen++ % static_cast<uint64_t>(std::max(1, opt().requestLogSample)) != 0) return;
        break;
      }
      case RequestLog::Off:
        if (!error) return;
        break;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    char figures[96];
    std::snprintf(figures, sizeof figures, " %d bytes=%zu ms=%.2f", status,
                  outBody ? outBody->size() : size_t{0}, ms);
    if (nameFromHead) name = printable(std::string(head.method) + " " + std::string(head.target));
    // One buffer per thread: a line per request costs no allocation of its own.
    thread_local std::string line;
    line.clear();
    line.append(client.empty() ? peer : client)
        .append(" rid=")
        .append(id)
        .append(" ")
        .append(name)
        .append(figures);
    if (!note.empty()) line.append(" ").append(printable(note));
    line += suffix;
    // The front's own 503s (busy, draining) are what it meant to say, not failures.
    if (status >= 500 && !shed) {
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
  acceptor->async_accept(target.ioc, [this, &target](const ErrorCode& ec, Socket socket) {
    if (ec == net::error::operation_aborted || draining) return;
    if (ec) {
      // Out of descriptors (or another passing failure): wait a little instead of spinning.
      counters.count(Refusal::ConnectionsTotal);
      retryTimer->expires_after(std::chrono::milliseconds(50));
      retryTimer->async_wait([this](const ErrorCode& e) {
        if (!e) accept();
      });
      return;
    }
    onAccepted(std::move(socket), target);
    accept();
  });
}

/// Closes the oldest silent connection of all threads (on its own thread); false when no
/// connection is silent.
bool Front::makeRoom() {
  Worker* oldest = nullptr;
  int64_t since = INT64_MAX;
  for (auto& w : workers) {
    const int64_t t = w->oldestSilent.load(std::memory_order_relaxed);
    if (t < since) {
      since = t;
      oldest = w.get();
    }
  }
  if (!oldest) return false;
  net::post(oldest->ioc, [oldest] {
    if (oldest->silentFirst) oldest->silentFirst->closeSilent();
  });
  return true;
}

void Front::onAccepted(Socket socket, Worker& worker) {
  ErrorCode ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) return;  // already gone
  const auto ip = parseIpAddress(endpoint.address().to_string());
  if (!ip) return;
  std::string address = ip->text();
  const bool trusted = options.trustedProxies.contains(*ip);
  std::string key = clientKey(address);
  counters.accepted.fetch_add(1, std::memory_order_relaxed);
  bool full = false;
  {
    std::lock_guard lock(clientsMutex);
    const uint64_t open = counters.open.load();
    if (open >= static_cast<uint64_t>(maxConnections) + kOvershoot) {
      counters.count(Refusal::ConnectionsTotal);
      return;  // the socket closes as it goes out of scope
    }
    if (!trusted) {
      int& n = perClient[key];
      if (n >= options.maxConnectionsPerClient) {
        counters.count(Refusal::ConnectionsPerClient);
        return;
      }
      ++n;
    }
    counters.open.fetch_add(1);
    full = open >= static_cast<uint64_t>(maxConnections);
  }
  // A connection that sends nothing is worth less than one that would: the oldest silent
  // one makes room. With none silent, the cap holds.
  if (full && !makeRoom()) {
    counters.count(Refusal::ConnectionsTotal);
    releaseClient(key, !trusted);
    return;
  }
  live.fetch_add(1);
  socket.set_option(tcp::no_delay(true), ec);
  auto conn = std::make_shared<Connection>(*this, worker, std::move(socket), *ip, std::move(address),
                                           std::move(key), trusted, !trusted);
  if (underPressure()) sweepSilent();
  // The socket belongs to the worker's context: start it there.
  net::post(worker.ioc, [conn] { conn->start(); });
}

void Front::sweepSilent() {
  // Under pressure a silent connection may stay silent only briefly. Each thread closes its
  // own; they are asked at most every 50 ms, and only when their oldest is due.
  const auto now = Clock::now();
  const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const int64_t cutNs = static_cast<int64_t>(options.firstByteTimeoutMs) * 1'000'000;
  for (auto& w : workers) {
    Worker* worker = w.get();
    const int64_t last = worker->lastSweep.load(std::memory_order_relaxed);
    if (nowNs - last < 50'000'000 || worker->oldestSilent.load(std::memory_order_relaxed) > nowNs - cutNs)
      continue;
    worker->lastSweep.store(nowNs, std::memory_order_relaxed);  // only the acceptor's thread sweeps
    net::post(worker->ioc, [worker, cut = options.firstByteTimeoutMs] {
      // Oldest first: this stops at the first that may stay.
      const auto limit = Clock::now() - std::chrono::milliseconds(cut);
      while (worker->silentFirst && worker->silentFirst->silentSince < limit)
        worker->silentFirst->closeSilent();
    });
  }
}

void Front::releaseClient(const std::string& key, bool counted) {
  std::lock_guard lock(clientsMutex);
  if (counted) {
    auto it = perClient.find(key);
    if (it != perClient.end() && --it->second <= 0) perClient.erase(it);
  }
  counters.open.fetch_sub(1);
}

void Front::connectionClosed() {
  if (live.fetch_sub(1) == 1 && draining) finish();
}

void Front::beginDrain() {
  // On the acceptor's thread.
  if (draining.exchange(true)) return;
  noticeTimer->cancel();
  ErrorCode ec;
  acceptor->close(ec);
  retryTimer->cancel();
  auto each = [this](void (*f)(Connection&)) {
    for (auto& w : workers) {
      Worker* worker = w.get();
      net::post(worker->ioc, [worker, f] {
        std::vector<std::shared_ptr<Connection>> all;
        for (Connection* c = worker->all; c; c = c->allNext) all.push_back(c->shared_from_this());
        for (auto& c : all) f(*c);
      });
    }
  };
  each([](Connection& c) { c.drain(); });
  drainTimer->expires_after(std::chrono::milliseconds(options.drainTimeoutMs));
  drainTimer->async_wait([this, each](const ErrorCode& e) {
    if (e) return;
    // Whatever is still open has had its time.
    each([](Connection& c) { c.close(); });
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
  countersTimer->async_wait([this](const ErrorCode& ec) {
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

void HttpServer::addGetRoute(std::string prefix, GetHandler handler) {
  impl_->front.routes.push_back({Route::Kind::Custom, std::move(prefix), std::move(handler), {}});
}

void HttpServer::addAsyncGetRoute(std::string prefix, AsyncGetHandler handler) {
  impl_->front.routes.push_back({Route::Kind::Custom, std::move(prefix), {}, std::move(handler)});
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
    cap = std::min<int>(cap, static_cast<int>(files.rlim_cur) - 64 - kOvershoot);
  }
  impl_->front.maxConnections = std::max(1, cap);
  if (impl_->front.maxConnections < o.maxConnections) {
    log::warning("http: connections capped at " + std::to_string(impl_->front.maxConnections) +
                 " by the limit on open files");
  }

  auto& ioc = impl_->front.workers.front()->ioc;
  impl_->front.acceptor = std::make_unique<tcp::acceptor>(ioc);
  impl_->front.countersTimer = std::make_unique<net::steady_timer>(ioc);
  impl_->front.noticeTimer = std::make_unique<net::steady_timer>(ioc);
  impl_->front.drainTimer = std::make_unique<net::steady_timer>(ioc);
  impl_->front.retryTimer = std::make_unique<net::steady_timer>(ioc);
  ErrorCode ec;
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
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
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
  bool again = false;
  {
    std::lock_guard lock(impl.stateMutex);
    again = impl.stopRequested;
    impl.stopRequested = true;
  }
  if (impl.workers.empty()) return;
  // A second stop cuts the notice short.
  if (again || impl.options.drainNoticeMs <= 0 || !impl.isRunning) {
    net::post(impl.workers.front()->ioc, [&impl] { impl.beginDrain(); });
    return;
  }
  impl.noticing = true;
  log::info("http: draining: /health says so for " + std::to_string(impl.options.drainNoticeMs) +
            " ms, then no new connections");
  net::post(impl.workers.front()->ioc, [&impl] {
    impl.noticeTimer->expires_after(std::chrono::milliseconds(impl.options.drainNoticeMs));
    impl.noticeTimer->async_wait([&impl](const ErrorCode& e) {
      if (!e) impl.beginDrain();
    });
  });
}

HttpCounters HttpServer::counters() const {
  return impl_->front.counters.snapshot();
}

}  // namespace ls::server
