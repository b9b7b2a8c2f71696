// The request client: sending, the completion module, the transport outcome check, reply
// handling and the server clock.
#include "ls/client/http.hpp"

#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/ui/popup_network_loading.hpp"
#include "ls/uikit/localization.hpp"
#include "ls/util/game_debug.hpp"

namespace longshot {

/// A request sent before the server's address was known.
struct HTTP::Held {
  Pending pending;
  std::string json;
  double since = 0;
};

/// Results handed over from the transport's thread to the main thread.
struct HTTP::Mailbox {
  // Keeps a request's handlers together with its outcome, so the main thread needs no lookup to
  // tell which request a result belongs to.
  struct Arrived {
    Pending request;
    TransportResult result;
    /// The reply body decoded off the main thread (finished transfers only).
    std::optional<ls::wire::Decoded<std::optional<std::string>>> reply;
  };
  // Guards `done`. It is held only to push one entry or to swap the queue out, so no handler runs
  // under it.
  std::mutex mutex;
  std::deque<Arrived> done;
};

namespace {

/// Drains the client's completions once per frame, after the frame callbacks, whatever the
/// client's own object is doing; does nothing once the client is gone.
class HttpCompletions final : public ls::RuntimeModule {
 public:
  explicit HttpCompletions(const ls::Ref<HTTP>& http) : http_(http) {}
  void frame(float) override {
    if (HTTP* h = http_.get()) h->DrainCompletions();
  }

 private:
  ls::Ref<HTTP> http_;
};

std::string localized(std::string_view key) {
  return ls::ui::localization::get(key);
}

NetworkFailure failure(FailureKind kind, std::string detail, ERROR_CODE code = ERROR_CODE::UNKNOW_ERROR) {
  NetworkFailure f;
  f.kind = kind;
  f.code = code;
  f.detail = std::move(detail);
  return f;
}

}  // namespace

// --- failures --------------------------------------------------------------------------------

namespace {
/// A server's own words as the popup shows them: a line or two, cut at a whole character.
std::string ClipForShow(std::string_view text) {
  constexpr size_t kMaxShown = 120;
  if (text.size() <= kMaxShown) return std::string(text);
  size_t cut = kMaxShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}
}  // namespace

const char* NetworkFailure::Name(FailureKind kind) {
  switch (kind) {
    case FailureKind::Unreachable:
      return "unreachable";
    case FailureKind::TimedOut:
      return "timed out";
    case FailureKind::Interrupted:
      return "interrupted";
    case FailureKind::Busy:
      return "busy";
    case FailureKind::Unreadable:
      return "unreadable reply";
    case FailureKind::Message:
      return "message";
    case FailureKind::OutOfDate:
      return "out of date";
    case FailureKind::SignedOut:
      return "signed out";
    case FailureKind::ServerError:
      return "server error";
    case FailureKind::Cancelled:
      return "cancelled";
  }
  return "failed";
}

bool NetworkFailure::Retryable() const {
  switch (kind) {
    case FailureKind::Message:
    case FailureKind::OutOfDate:
    case FailureKind::SignedOut:
    case FailureKind::Cancelled:
      return false;
    default:
      return true;
  }
}

std::string NetworkFailure::TitleKey() const {
  switch (kind) {
    case FailureKind::Message:
    case FailureKind::SignedOut:
      return "NETWORK_NOTICE_TITLE";
    case FailureKind::OutOfDate:
      return "NETWORK_UPDATE_TITLE";
    default:
      return "NETWORK_FAIL_TITLE";
  }
}

std::string NetworkFailure::Text() const {
  switch (kind) {
    case FailureKind::Unreachable:
      return localized("NETWORK_UNREACHABLE");
    case FailureKind::TimedOut:
      return localized("NETWORK_TIMEOUT");
    case FailureKind::Interrupted:
    case FailureKind::Cancelled:
      return localized("NETWORK_FAIL_UNKNOWN_DESC");
    case FailureKind::Busy:
      return localized("NETWORK_SERVER_BUSY");
    case FailureKind::Unreadable:
      return localized("NETWORK_REPLY_UNREADABLE");
    case FailureKind::OutOfDate:
      return localized(code == ERROR_CODE::CONFIG_VERSION_INVALID ? "CONFIG_VERSION_INVALID"
                                                                  : "client_upgrade_notify_desc");
    case FailureKind::SignedOut:
      return localized("TOKEN_INVALID");
    case FailureKind::Message: {
      // The message is a localization key; a server that sends words of its own is shown them,
      // cut short (the popup cuts further to what fits).
      const std::string key = message.value_or(std::string());
      if (key.empty()) return localized("NETWORK_SERVER_ERROR");
      return ls::ui::localization::has(key) ? localized(key) : ClipForShow(key);
    }
    case FailureKind::ServerError:
      return localized("NETWORK_SERVER_ERROR");
  }
  return localized("NETWORK_FAIL_UNKNOWN_DESC");
}

std::string ClipForLog(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t cut = maxBytes;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

HTTP::HTTP() : transport_(MakeDefaultTransport()), mailbox_(std::make_shared<Mailbox>()) {}

HTTP::~HTTP() = default;

void HTTP::onCreate() {
  // Without a runtime nothing drains the mailbox by itself; DrainCompletions must then be called
  // directly for handlers to run.
  if (ls::Runtime::exists())
    ls::Runtime::get().addModule(std::make_shared<HttpCompletions>(ls::Ref<HTTP>(this)));
}

void HTTP::onStart() {
  // Until a server clock has been taken over, ServerTimeDiffTick is 0 and this is simply the local
  // time.
  lastUpdateTime = ServerTime();
}

void HTTP::onInstanceDestroy() {
  // The transport's worker must not outlive the component whose mailbox it fills.
  transport_.reset();
}

void HTTP::SetTransport(std::unique_ptr<HttpTransport> transport) {
  transport_ = std::move(transport);
  mailbox_ = std::make_shared<Mailbox>();
  inFlight_ = 0;
  waiting_.clear();
  held_.clear();
}

// --- identity and clock ----------------------------------------------------------------------

int64_t HTTP::ServerTime() const {
  // With the local clock at 4,200 and a difference of 800 this gives 5,000; a server clock behind
  // the local one makes the difference negative.
  return LocalClockTicks() + ServerTimeDiffTick;
}

void HTTP::UpdateInfo(const longshot::UserInfo* other) {
  HTTP* http = Instance();
  if (!http) return;
  // The clock moves first so that the callback and the player refresh below see the new server
  // time. Both also run for a null `other`, then with the difference held so far.
  if (other) {
    http->ServerTimeDiffTick = other->ServerTimeTick - LocalClockTicks();
    http->lastUpdateTime = http->ServerTime();
  }
  if (http->OnServerClockUpdated) http->OnServerClockUpdated();
  http->UserInfo.UpdateInfo(other);
}

void HTTP::SyncServerClock(int64_t serverNow) {
  // A reply without a usable clock leaves the earlier difference in force and does not run the
  // callback.
  if (serverNow <= 0) return;
  ServerTimeDiffTick = serverNow - LocalClockTicks();
  lastUpdateTime = ServerTime();
  if (OnServerClockUpdated) OnServerClockUpdated();
}

void HTTP::UpdateRequestBaseData(RequestBase& request) const {
  request.GID = GID;
  request.GameVersion = kGameVersion;
  request.AccessToken = AccessToken;
  // Calling an empty std::function throws, hence the test before the call.
  request.ConfigVersion = ConfigVersionSource ? ConfigVersionSource() : 0;
}

// --- sending ---------------------------------------------------------------------------------

void HTTP::SaveDataRunner(const std::string& data__, OnReceiveReply onReply, OnReceiveFailure onFail) {
  HTTP* http = Instance();
  if (!http) return;
  SaveDataRunnerRequest request;
  http->UpdateRequestBaseData(request);
  request.data = data__;
  if (!onReply) onReply = ReadReplyAs<ExDataBase>([](const ExDataBase&) {});
  http->Send("SaveDataRunner", ls::json::toText(request), std::move(onReply), std::move(onFail), {});
}

void HTTP::SendRequest(const std::string& funcName, const std::string& jsonData,
                       OnReceiveResponseSuccess onSuccess, OnReceiveResponseFailWithCode onFail,
                       bool showLoadingPopup, const std::string& loadingLabel, bool retry) {
  OnReceiveReply reader;
  if (onSuccess)
    reader = [onSuccess = std::move(onSuccess)](const std::string& text) {
      onSuccess(text);
      return true;
    };
  OnReceiveFailure failed;
  if (onFail)
    failed = [onFail = std::move(onFail)](const NetworkFailure& f) {
      return onFail(f.code, f.message, f.replyText);
    };
  RequestOptions options;
  options.showLoadingPopup = showLoadingPopup;
  options.loadingLabel = loadingLabel;
  options.retry = retry;
  Send(funcName, jsonData, std::move(reader), std::move(failed), std::move(options));
}

void HTTP::Send(const std::string& funcName, const std::string& jsonData, OnReceiveReply onReply,
                OnReceiveFailure onFail, RequestOptions options) {
  if (options.showLoadingPopup) {
    PopupNetworkLoading::Create(options.loadingLabel, kLoadingPopupSeconds);
    const ls::Ref<HTTP> self(this);
    PopupNetworkLoading::SetCancel([self] {
      if (HTTP* http = self.get()) http->CancelWaiting();
    });
  }
  std::function<void()> resend;
  if (options.retry) {
    const ls::Ref<HTTP> self(this);
    resend = [self, funcName, jsonData, onReply, onFail, options] {
      HTTP* http = self.get();
      if (!http) return;
      // Sending again replaces RetryAction, which may be this very action: hand over copies,
      // not the captures it frees.
      // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the captures die mid-call
      const std::string name = funcName, json = jsonData;
      auto reader = onReply;
      auto fail = onFail;
      auto again = options;
      http->Send(name, json, std::move(reader), std::move(fail), std::move(again));
    };
  }
  RetryAction = resend;
  Pending pending{
      std::move(onReply), std::move(onFail), options.showLoadingPopup,
      funcName,           std::move(resend), {std::move(options.offerLabelKey), std::move(options.offer)},
      cancelEpoch_,       nextId_++};
  if (pending.IsShowLoadingRequest) waiting_[pending.id] = pending.OnResponseFailWithCode;
  ++inFlight_;
  if (BaseURL.empty() && AddressComing && AddressComing()) {
    held_.push_back({std::move(pending), jsonData, ls::Runtime::exists() ? ls::Time::unscaledTime() : 0.0});
    return;
  }
  Post(std::move(pending), jsonData);
}

void HTTP::Post(Pending pending, const std::string& jsonData) {
  if (BaseURL.empty() || !transport_) {
    TransportResult r;
    r.outcome = TransportOutcome::Error;
    r.error = "no game server address is set";
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->done.push_back({std::move(pending), std::move(r), std::nullopt});
    return;
  }
  const std::string url = ServerURL() + "/" + pending.requestFunctionName;
  std::string body = ls::wire::encodeRequestBody(aes, jsonData);
  std::weak_ptr<Mailbox> box = mailbox_;
  // The reply is decoded where it arrives (the transport's thread, with a cipher of its own),
  // so the main thread only reads the result.
  transport_->Post(url, std::move(body), requestTimeOut,
                   [box, cipher = aes, pending = std::move(pending)](TransportResult result) mutable {
                     std::optional<ls::wire::Decoded<std::optional<std::string>>> reply;
                     if (result.outcome == TransportOutcome::Finished)
                       reply = cipher.Decrypt(result.body, true);
                     if (auto b = box.lock()) {
                       std::lock_guard lock(b->mutex);
                       b->done.push_back({std::move(pending), std::move(result), std::move(reply)});
                     }
                   });
}

void HTTP::SetBaseURL(std::string url) {
  BaseURL = std::move(url);
  if (BaseURL.empty()) return;
  std::vector<Held> ready;
  ready.swap(held_);
  for (Held& h : ready) Post(std::move(h.pending), h.json);
}

void HTTP::ExpireHeld() {
  if (held_.empty()) return;
  const bool coming = AddressComing && AddressComing();
  const double now = ls::Runtime::exists() ? ls::Time::unscaledTime() : 0.0;
  std::vector<Held> keep;
  for (Held& h : held_) {
    if (coming && now - h.since < requestTimeOut) {
      keep.push_back(std::move(h));
      continue;
    }
    TransportResult r;
    r.outcome = coming ? TransportOutcome::TimedOut : TransportOutcome::Error;
    r.error = coming ? "the game server's address did not come in time" : "no game server address is set";
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->done.push_back({std::move(h.pending), std::move(r), std::nullopt});
  }
  held_.swap(keep);
}

void HTTP::CancelWaiting() {
  ++cancelEpoch_;
  PopupNetworkLoading::DestroyPopup();
  std::map<uint64_t, OnReceiveFailure> told;
  told.swap(waiting_);
  for (auto& [id, onFail] : told) {
    ls::log::info("a request the player waited for is given up");
    if (onFail) onFail(failure(FailureKind::Cancelled, "the player stopped waiting"));
  }
}

// --- completion ------------------------------------------------------------------------------

void HTTP::DrainCompletions() {
  ExpireHeld();
  std::deque<Mailbox::Arrived> ready;
  {
    const std::shared_ptr<Mailbox> box = mailbox_;
    std::lock_guard lock(box->mutex);
    if (box->done.empty()) return;
    ready.swap(box->done);
  }
  for (auto& a : ready) {
    if (inFlight_ > 0) --inFlight_;
    if (!a.reply && a.result.outcome == TransportOutcome::Finished)
      a.reply = aes.Decrypt(a.result.body, true);
    Complete(a.request, a.result, a.reply ? &*a.reply : nullptr);
  }
}

std::optional<NetworkFailure> HTTP::TransportFailure(
    const TransportResult& result, const ls::wire::Decoded<std::optional<std::string>>* decoded) {
  auto withDetail = [&result](FailureKind kind) {
    std::string detail = result.error.empty() ? std::string("no error text") : result.error;
    if (!result.detail.empty()) detail += " (" + result.detail + ")";
    return failure(kind, std::move(detail));
  };
  switch (result.outcome) {
    case TransportOutcome::TimedOut:
      return withDetail(FailureKind::TimedOut);
    case TransportOutcome::Error:
      return withDetail(FailureKind::Unreachable);
    case TransportOutcome::Aborted:
      return withDetail(FailureKind::Interrupted);
    case TransportOutcome::Finished:
      break;
  }
  // A finished transfer: a body that decodes to a reply is read whatever the HTTP status (the
  // server answers a busy client with 429 and a message); without one, the status tells a busy
  // server from a reply that is not the game server's.
  const std::string status = "HTTP " + std::to_string(result.status);
  if (decoded && decoded->ok() && decoded->value->has_value()) return std::nullopt;
  const FailureKind kind = (result.status >= 500 && result.status <= 599) || result.status == 429
                               ? FailureKind::Busy
                               : FailureKind::Unreadable;
  if (!decoded || !decoded->ok())
    return failure(kind,
                   status + ", a body of " + std::to_string(result.body.size()) +
                       " bytes that does not decode: " + (decoded ? decoded->error : std::string("no body")));
  return failure(kind, status + " with an empty body");
}

void HTTP::Complete(const Pending& request, const TransportResult& result,
                    const ls::wire::Decoded<std::optional<std::string>>* decoded) {
  ERROR_CODE told = ERROR_CODE::UNKNOW_ERROR;
  struct Tell {
    HTTP& http;
    const std::string& name;
    ERROR_CODE& code;
    ~Tell() {
      if (http.OnCompleted) http.OnCompleted(name, code);
    }
  } tell{*this, request.requestFunctionName, told};

  if (request.IsShowLoadingRequest && request.cancelEpoch < cancelEpoch_) {
    // The player stopped waiting (and the handler heard of it then): the reply changes nothing.
    ls::log::info("request " + request.requestFunctionName +
                  ": the player stopped waiting; its reply is dropped");
    return;
  }
  waiting_.erase(request.id);
  // Only the request that opened the loading popup closes it: a quiet request (a page of the
  // run list, an upload from the outbox) may end while the player waits for another one.
  if (request.IsShowLoadingRequest) PopupNetworkLoading::DestroyPopup();
  if (std::optional<NetworkFailure> f = TransportFailure(result, decoded)) {
    if (f->kind == FailureKind::Unreadable || f->kind == FailureKind::Busy) RetryAction = nullptr;
    f->httpStatus = result.outcome == TransportOutcome::Finished ? result.status : 0;
    Fail(request, *f);
    return;
  }
  RetryAction = nullptr;
  const std::string& text = **decoded->value;
  std::optional<NetworkFailure> f;
  try {
    f = HandleReply(request, text, told);
  } catch (const std::exception& e) {
    told = ERROR_CODE::UNKNOW_ERROR;
    f = failure(FailureKind::Unreadable, std::string("a handler failed: ") + e.what());
  } catch (...) {
    told = ERROR_CODE::UNKNOW_ERROR;
    f = failure(FailureKind::Unreadable, "a handler failed");
  }
  if (f) {
    f->httpStatus = result.status;
    f->replyText = text;
    Fail(request, *f);
  }
}

std::optional<NetworkFailure> HTTP::HandleReply(const Pending& request, const std::string& text,
                                                ERROR_CODE& told) {
  auto reply = ls::json::fromText<ExDataBase>(text);
  if (!reply.ok()) return failure(FailureKind::Unreadable, "not a reply record: " + reply.error);
  if (!reply.record) return failure(FailureKind::Unreadable, "the reply is JSON null");
  ServerAnswered.emit();
  const ExDataBase& ex = *reply.record;
  told = ex.ErrorCode;
  if (ex.ErrorCode == ERROR_CODE::OK) {
    if (request.OnResponseSuccess && !request.OnResponseSuccess(text)) {
      told = ERROR_CODE::UNKNOW_ERROR;
      return failure(FailureKind::Unreadable,
                     "the reply is not of the kind " + request.requestFunctionName + " answers");
    }
    return std::nullopt;
  }
  GameDebug::Log(ToString(ex.ErrorCode) + " Request : " + request.requestFunctionName);
  NetworkFailure f = failure(FailureKind::ServerError, "code " + ToString(ex.ErrorCode), ex.ErrorCode);
  switch (ex.ErrorCode) {
    case ERROR_CODE::DISPLAY_MESSAGE:
      f.kind = FailureKind::Message;
      f.message = ex.ErrorMessage;
      break;
    case ERROR_CODE::CONFIG_VERSION_INVALID:
    case ERROR_CODE::GAME_VERSION_INVALID:
      f.kind = FailureKind::OutOfDate;
      break;
    case ERROR_CODE::INVALIDATE_ACCESS_TOKEN:
      f.kind = FailureKind::SignedOut;
      break;
    default:
      break;
  }
  if (ex.ErrorMessage) f.detail += ", message \"" + *ex.ErrorMessage + "\"";
  return f;
}

void HTTP::Fail(const Pending& request, const NetworkFailure& f) {
  ls::log::warning("request " + request.requestFunctionName + " failed (" + NetworkFailure::Name(f.kind) +
                   "): " + ClipForLog(f.detail, kMaxLoggedText));
  if (request.OnResponseFailWithCode) {
    bool handled = false;
    try {
      handled = request.OnResponseFailWithCode(f);
    } catch (const std::exception& e) {
      // A handler that breaks has handled nothing: the player is still told.
      ls::log::warning("request " + request.requestFunctionName +
                       ": its failure handler failed: " + ClipForLog(e.what(), kMaxLoggedText));
    } catch (...) {
      ls::log::warning("request " + request.requestFunctionName + ": its failure handler failed");
    }
    if (handled) return;
  }
  if (!request.IsShowLoadingRequest) return;
  if (f.kind == FailureKind::Message && request.requestFunctionName == "GetUserInfo" &&
      f.message.value_or("") == "TOKEN_INVALID") {
    ls::log::info("GetUserInfo But Token_Invalid, just dont show popup");
    return;
  }
  PopupNetworkError::Create(localized(f.TitleKey()), f.Text(), f.Retryable() ? request.resend : nullptr,
                            request.offer);
}

}  // namespace longshot
