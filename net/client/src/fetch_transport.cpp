// The browser's transport: every post is one fetch (emscripten's Fetch API over XMLHttpRequest),
// run by the browser beside the page; its completion arrives on the page's one thread between
// frames, so nothing here locks.
#include <emscripten/emscripten.h>
#include <emscripten/fetch.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "ls/client/transport.hpp"

namespace longshot {

namespace {

class FetchTransport;

/// One post in flight, freed by its fetch's one completion. A transport destroyed first closes
/// the fetch, which completes it at once as aborted: the transfer then only frees itself.
struct Transfer {
  FetchTransport* owner = nullptr;  // null once the transport is gone
  std::string body;                 // the fetch reads it in place
  std::string url;
  std::vector<const char*> headers;
  HttpTransport::Done done;
  double started = 0;
  double timeoutSeconds = 20;
  size_t maxReply = 0;
  emscripten_fetch_t* fetch = nullptr;
};

class FetchTransport final : public HttpTransport {
 public:
  explicit FetchTransport(TransportOptions options) : options_(options) {}

  ~FetchTransport() override {
    // Closing an unfinished fetch aborts it and calls its error handler at once, which then
    // finds no owner and frees the transfer; the fetch itself is freed by the close.
    const std::vector<Transfer*> left = std::move(active_);
    for (Transfer* t : left) {
      t->owner = nullptr;
      emscripten_fetch_t* fetch = std::exchange(t->fetch, nullptr);
      if (fetch) emscripten_fetch_close(fetch);
    }
  }

  void Post(std::string url, std::string body, double timeoutSeconds, Done done) override {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
      TransportResult r;
      r.outcome = TransportOutcome::Error;
      r.error = "cannot start a transfer";
      r.detail = "the address \"" + url + "\" is not an http or https URL";
      done(std::move(r));
      return;
    }
    auto* t = new Transfer;
    t->owner = this;
    t->url = std::move(url);
    t->body = std::move(body);
    t->done = std::move(done);
    t->timeoutSeconds = timeoutSeconds;
    t->maxReply = options_.maxReplyBytes;
    t->started = emscripten_get_now();
    t->headers = {"Content-Type", "application/x-www-form-urlencoded", nullptr};

    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::strcpy(attr.requestMethod, "POST");
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.requestData = t->body.data();
    attr.requestDataSize = t->body.size();
    attr.requestHeaders = t->headers.data();
    attr.timeoutMSecs = static_cast<unsigned long>(std::max(1.0, timeoutSeconds * 1000.0));
    attr.userData = t;
    attr.onsuccess = finished;
    attr.onerror = finished;
    active_.push_back(t);
    t->fetch = emscripten_fetch(&attr, t->url.c_str());
  }

 private:
  static void finished(emscripten_fetch_t* fetch) {
    std::unique_ptr<Transfer> t(static_cast<Transfer*>(fetch->userData));
    FetchTransport* owner = t->owner;
    if (!owner) return;  // the transport is closing this fetch
    owner->active_.erase(std::remove(owner->active_.begin(), owner->active_.end(), t.get()),
                         owner->active_.end());
    TransportResult r;
    const double seconds = (emscripten_get_now() - t->started) / 1000.0;
    if (fetch->status >= 100) {
      // Any complete HTTP answer, 200 or not: the request client tells statuses apart.
      if (size_t(fetch->numBytes) > t->maxReply) {
        r.outcome = TransportOutcome::Error;
        r.error = "reply too large";
        r.detail = "the reply is longer than " + std::to_string(t->maxReply) + " bytes";
      } else {
        r.outcome = TransportOutcome::Finished;
        r.status = fetch->status;
        r.body.assign(fetch->data ? fetch->data : "", size_t(fetch->numBytes));
      }
    } else if (seconds >= t->timeoutSeconds * 0.99) {
      r.outcome = TransportOutcome::TimedOut;
      r.error = "Timeout was reached";
      r.detail = "no reply within " + std::to_string(t->timeoutSeconds) + " s";
    } else {
      // The browser says no more than that the request failed (refused, reset, offline).
      r.outcome = TransportOutcome::Error;
      r.error = "Couldn't connect to server";
      r.detail = std::string("the browser's fetch of ") + t->url + " failed";
    }
    emscripten_fetch_close(fetch);
    t->fetch = nullptr;
    Done done = std::move(t->done);
    t.reset();
    done(std::move(r));
  }

  TransportOptions options_;
  std::vector<Transfer*> active_;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeFetchTransport(TransportOptions options) {
  return std::make_unique<FetchTransport>(options);
}

std::unique_ptr<HttpTransport> MakeDefaultTransport(TransportOptions options) {
  return MakeFetchTransport(options);
}

}  // namespace longshot
