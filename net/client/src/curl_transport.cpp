// The libcurl transport: one worker thread that runs the queued posts one after another.
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ls/client/transport.hpp"

namespace longshot {

namespace {

struct Job {
  std::string url;
  std::string body;
  int timeoutSeconds = 20;
  HttpTransport::Done done;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    worker_ = std::thread([this] { run(); });
  }
  ~CurlTransport() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    stopFlag_ = true;  // ends a transfer in flight at its next progress check
    wake_.notify_all();
    worker_.join();
  }

  void Post(std::string url, std::string body, int timeoutSeconds, Done done) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({std::move(url), std::move(body), timeoutSeconds, std::move(done)});
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      TransportResult result = perform(job);
      if (result.outcome == TransportOutcome::Aborted) return;  // shutting down: no completion
      job.done(std::move(result));
    }
  }

  TransportResult perform(const Job& job) {
    TransportResult r;
    CURL* curl = curl_easy_init();
    if (!curl) {
      r.outcome = TransportOutcome::Error;
      r.error = "cannot start a transfer";
      return r;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(curl, CURLOPT_URL, job.url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, job.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(job.timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkStop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopFlag_);
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
      r.outcome = TransportOutcome::Finished;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      r.outcome = TransportOutcome::TimedOut;
      r.error = curl_easy_strerror(code);
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
      r.outcome = TransportOutcome::Aborted;
    } else {
      r.outcome = TransportOutcome::Error;
      r.error = curl_easy_strerror(code);
    }
    if (r.outcome != TransportOutcome::Finished) r.body.clear();
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return r;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::atomic<bool> stopFlag_{false};
  std::thread worker_;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeCurlTransport() {
  return std::make_unique<CurlTransport>();
}

}  // namespace longshot
