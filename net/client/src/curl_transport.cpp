// The libcurl transport: one worker thread drives every transfer through the multi interface,
// so posts run side by side on reused connections and the caller's thread never waits.
//
// Sections: one transfer, the worker, factory.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ls/client/transport.hpp"
#include "ls/core/log.hpp"

namespace longshot {

namespace {

// --- one transfer ----------------------------------------------------------------------------

struct Transfer {
  std::string url;
  std::string body;  // curl reads it in place: it must live as long as the transfer
  double timeoutSeconds = 20;
  HttpTransport::Done done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string reply;
  size_t maxReply = 0;
  bool replyTooLarge = false;
  std::array<char, CURL_ERROR_SIZE> detail{};

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

size_t appendReply(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > t->maxReply - std::min(t->maxReply, t->reply.size())) {
    t->replyTooLarge = true;
    return 0;  // anything but n ends the transfer
  }
  t->reply.append(data, n);
  return n;
}

/// Sets up the easy handle of `t`; false when curl refuses an option (a malformed address).
bool prepare(Transfer& t) {
  t.easy = curl_easy_init();
  if (!t.easy) return false;
  CURL* e = t.easy;
  // The body is already a finished form: the client's escaping is all it gets. "Expect:" keeps
  // curl from holding a large body back for a 100-continue round trip.
  t.headers = curl_slist_append(t.headers, "Content-Type: application/x-www-form-urlencoded");
  t.headers = curl_slist_append(t.headers, "Expect:");
  const long timeoutMs = std::max(1L, static_cast<long>(t.timeoutSeconds * 1000.0));
  bool ok = curl_easy_setopt(e, CURLOPT_URL, t.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, appendReply);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.detail.data());
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  return ok;
}

TransportResult resultOf(Transfer& t, CURLcode code) {
  TransportResult r;
  if (code == CURLE_OK) {
    r.outcome = TransportOutcome::Finished;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &r.status);
    r.body = std::move(t.reply);
    return r;
  }
  r.outcome = code == CURLE_OPERATION_TIMEDOUT ? TransportOutcome::TimedOut : TransportOutcome::Error;
  if (t.replyTooLarge) {
    r.error = "reply too large";
    r.detail = "the reply is longer than " + std::to_string(t.maxReply) + " bytes";
  } else {
    r.error = curl_easy_strerror(code);
    r.detail = t.detail.data();
  }
  return r;
}

// --- the worker ------------------------------------------------------------------------------

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(options) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { run(); });
  }

  ~CurlTransport() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      incoming_.clear();
    }
    curl_multi_wakeup(multi_);
    worker_.join();
    for (auto& t : active_) curl_multi_remove_handle(multi_, t->easy);
    active_.clear();
    curl_multi_cleanup(multi_);
  }

  void Post(std::string url, std::string body, double timeoutSeconds, Done done) override {
    auto t = std::make_unique<Transfer>();
    t->url = std::move(url);
    t->body = std::move(body);
    t->timeoutSeconds = timeoutSeconds;
    t->done = std::move(done);
    t->maxReply = options_.maxReplyBytes;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) start(std::move(t));
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &queued))
        if (m->msg == CURLMSG_DONE) finish(m->easy_handle, m->data.result);
      // Returns at the next socket event, the next timer curl keeps (time-outs included), or a
      // wake-up from Post or the destructor; the second bound is only a backstop.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void start(std::unique_ptr<Transfer> t) {
    if (!prepare(*t) || curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
      TransportResult r;
      r.outcome = TransportOutcome::Error;
      r.error = "cannot start a transfer";
      r.detail = "the address \"" + t->url + "\" is not an http or https URL curl accepts";
      t->done(std::move(r));
      return;
    }
    active_.push_back(std::move(t));
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& t) { return t->easy == easy; });
    if (it == active_.end()) return;
    std::unique_ptr<Transfer> t = std::move(*it);
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    TransportResult r = resultOf(*t, code);
    t->done(std::move(r));
  }

  TransportOptions options_;
  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_;  // guarded by mutex_
  bool stopping_ = false;                            // guarded by mutex_
  std::vector<std::unique_ptr<Transfer>> active_;    // worker thread only
  std::thread worker_;
};

}  // namespace

// --- factory ---------------------------------------------------------------------------------

std::unique_ptr<HttpTransport> MakeCurlTransport(TransportOptions options) {
  return std::make_unique<CurlTransport>(options);
}

std::unique_ptr<HttpTransport> MakeDefaultTransport(TransportOptions options) {
  return MakeCurlTransport(options);
}

}  // namespace longshot
