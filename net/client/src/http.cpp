// The request client: sending, the completion module, the transport outcome check, reply
// handling and the server clock.
#include "ls/client/http.hpp"

#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <utility>

#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/ui/popup_confirm.hpp"
#include "ls/ui/popup_network_loading.hpp"
#include "ls/uikit/localization.hpp"
#include "ls/util/game_debug.hpp"

namespace longshot {

/// Results handed over from the transport's thread to the main thread.
struct HTTP::Mailbox {
  struct Arrived {
    Pending request;
    TransportResult result;
    /// The reply body decoded off the main thread (finished transfers only).
    std::optional<ls::wire::Decoded<std::optional<std::string>>> reply;
  };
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

void quitApplication() {
  if (ls::Runtime::exists()) ls::Runtime::get().requestQuit();
}

std::string localized(std::string_view key) {
  return ls::ui::localization::get(key);
}

/// A transport popup: its button says "Retry" and runs the retry action held when it opened.
void showRetryPopup(const std::string& text, const std::function<void()>& retry) {
  PopupConfirm::Create(text, retry, localized("Retry"));
}

/// Thrown from the reply steps so that they end in the one failure popup.
struct ReplyFailure : std::exception {
  explicit ReplyFailure(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  std::string text_;
};

}  // namespace

HTTP::HTTP() : transport_(MakeDefaultTransport()), mailbox_(std::make_shared<Mailbox>()) {}

HTTP::~HTTP() = default;

void HTTP::onCreate() {
  if (ls::Runtime::exists())
    ls::Runtime::get().addModule(std::make_shared<HttpCompletions>(ls::Ref<HTTP>(this)));
}

void HTTP::onStart() {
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
}

// --- identity and clock ----------------------------------------------------------------------

int64_t HTTP::ServerTime() const {
  return LocalClockTicks() + ServerTimeDiffTick;
}

void HTTP::UpdateInfo(const longshot::UserInfo* other) {
  HTTP* http = Instance();
  if (!http) return;
  if (other) {
    http->ServerTimeDiffTick = other->ServerTimeTick - LocalClockTicks();
    http->lastUpdateTime = http->ServerTime();
  }
  if (http->OnServerClockUpdated) http->OnServerClockUpdated();
  http->UserInfo.UpdateInfo(other);
}

void HTTP::SyncServerClock(int64_t serverNow) {
  if (serverNow <= 0) return;
  ServerTimeDiffTick = serverNow - LocalClockTicks();
  lastUpdateTime = ServerTime();
  if (OnServerClockUpdated) OnServerClockUpdated();
}

void HTTP::UpdateRequestBaseData(RequestBase& request) const {
  request.GID = GID;
  request.GameVersion = kGameVersion;
  request.AccessToken = AccessToken;
  request.ConfigVersion = ConfigVersionSource ? ConfigVersionSource() : 0;
}

// --- sending ---------------------------------------------------------------------------------

void HTTP::SaveDataRunner(const std::string& data__) {
  HTTP* http = Instance();
  if (!http) return;
  SaveDataRunnerRequest request;
  http->UpdateRequestBaseData(request);
  request.data = data__;
  http->SendRequest(
      "SaveDataRunner", ls::json::toText(request),
      [](const std::string& reply) { (void)ls::json::fromText<ExDataBase>(reply); }, nullptr, true,
      "Loading...", true);
}

void HTTP::SendRequest(const std::string& funcName, const std::string& jsonData,
                       OnReceiveResponseSuccess onSuccess, OnReceiveResponseFailWithCode onFail,
                       bool showLoadingPopup, const std::string& loadingLabel, bool retry) {
  if (showLoadingPopup) PopupNetworkLoading::Create(loadingLabel, kLoadingPopupSeconds);
  if (retry) {
    const ls::Ref<HTTP> self(this);
    RetryAction = [self, funcName, jsonData, onSuccess, onFail, showLoadingPopup, loadingLabel] {
      HTTP* http = self.get();
      if (!http) return;
      // Sending again replaces this very action: hand over copies, not the captures it frees.
      // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the captures die mid-call
      const std::string name = funcName, json = jsonData, label = loadingLabel;
      auto success = onSuccess;
      auto fail = onFail;
      http->SendRequest(name, json, std::move(success), std::move(fail), showLoadingPopup, label, true);
    };
  } else {
    RetryAction = nullptr;
  }
  Pending pending{std::move(onSuccess), std::move(onFail), showLoadingPopup, funcName};
  ++inFlight_;
  if (BaseURL.empty() || !transport_) {
    TransportResult r;
    r.outcome = TransportOutcome::Error;
    r.error = "no game server address is set";
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->done.push_back({std::move(pending), std::move(r), std::nullopt});
    return;
  }
  const std::string url = ServerURL() + "/" + funcName;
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

// --- completion ------------------------------------------------------------------------------

void HTTP::DrainCompletions() {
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

bool HTTP::PostProcessResponse(const Pending& request, const TransportResult& result, bool showPopupResult) {
  switch (result.outcome) {
    case TransportOutcome::Finished:
      return true;
    case TransportOutcome::TimedOut:
      ls::log::warning("request " + request.requestFunctionName + " timed out");
      if (showPopupResult) showRetryPopup(localized("NETWORK_TIMEOUT"), RetryAction);
      return false;
    case TransportOutcome::Error: {
      ls::log::warning("request " + request.requestFunctionName + " failed: " + result.error +
                       (result.detail.empty() ? "" : " (" + result.detail + ")"));
      if (showPopupResult) {
        // The message and, on the next line, where it went wrong; nothing when none was recorded.
        const std::string text = result.error.empty() ? std::string() : result.error + "\n" + result.detail;
        showRetryPopup(text, RetryAction);
      }
      if (request.OnResponseFailWithCode)
        request.OnResponseFailWithCode(ERROR_CODE::UNKNOW_ERROR, std::nullopt, std::string());
      return false;
    }
    case TransportOutcome::Aborted:
      ls::log::warning("request " + request.requestFunctionName + " did not finish");
      if (request.IsShowLoadingRequest) showRetryPopup(localized("NETWORK_FAIL_UNKNOWN_DESC"), RetryAction);
      if (request.OnResponseFailWithCode)
        request.OnResponseFailWithCode(ERROR_CODE::UNKNOW_ERROR, std::nullopt, std::string());
      return false;
  }
  return false;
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

  PopupNetworkLoading::DestroyPopup();
  if (!PostProcessResponse(request, result, static_cast<bool>(RetryAction))) return;
  RetryAction = nullptr;
  try {
    HandleReply(request, result, *decoded, told);
  } catch (const std::exception& e) {
    told = ERROR_CODE::UNKNOW_ERROR;
    const std::string text = e.what();
    std::cout << text << std::endl;
    PopupConfirm::Create(text, quitApplication, {});
  } catch (...) {
    told = ERROR_CODE::UNKNOW_ERROR;
    const std::string text = "unknown failure in the reply to " + request.requestFunctionName;
    std::cout << text << std::endl;
    PopupConfirm::Create(text, quitApplication, {});
  }
}

void HTTP::HandleReply(const Pending& request, const TransportResult& result,
                       const ls::wire::Decoded<std::optional<std::string>>& decoded, ERROR_CODE& told) {
  if (!decoded.ok())
    throw ReplyFailure("the reply to " + request.requestFunctionName +
                       " cannot be decoded: " + decoded.error);
  if (!decoded.value->has_value()) return;  // empty body: nothing to say
  const std::string& text = **decoded.value;

  auto reply = ls::json::fromText<ExDataBase>(text);
  if (!reply.ok())
    throw ReplyFailure("the reply to " + request.requestFunctionName +
                       " is not a reply record: " + reply.error);
  if (!reply.record) {
    told = ERROR_CODE::UNKNOW_ERROR;
    if (request.IsShowLoadingRequest) PopupConfirm::Create(result.body, quitApplication, {});
    return;
  }
  const ExDataBase& ex = *reply.record;
  told = ex.ErrorCode;
  if (ex.ErrorCode == ERROR_CODE::OK) {
    if (request.OnResponseSuccess) request.OnResponseSuccess(text);
    return;
  }

  GameDebug::Log(ToString(ex.ErrorCode) + " Request : " + request.requestFunctionName);
  switch (ex.ErrorCode) {
    case ERROR_CODE::CONFIG_VERSION_INVALID:
      PopupConfirm::Create(localized("CONFIG_VERSION_INVALID"), {}, {});
      return;
    case ERROR_CODE::GAME_VERSION_INVALID:
      PopupConfirm::Create(localized("client_upgrade_notify_desc"), quitApplication, {});
      return;
    case ERROR_CODE::INVALIDATE_ACCESS_TOKEN:
      PopupConfirm::Create(localized("TOKEN_INVALID"), {}, {});
      return;
    default:
      break;
  }

  if (request.OnResponseFailWithCode && request.OnResponseFailWithCode(ex.ErrorCode, ex.ErrorMessage, text))
    return;
  if (ex.ErrorCode != ERROR_CODE::DISPLAY_MESSAGE) return;  // UNKNOW_ERROR and unlisted codes: nothing shown
  const std::string message = ex.ErrorMessage.value_or(std::string());
  if (request.requestFunctionName == "GetUserInfo" && message == "TOKEN_INVALID") {
    ls::log::info("GetUserInfo But Token_Invalid, just dont show popup");
    return;
  }
  if (!message.empty()) PopupConfirm::Create(localized(message), {}, {});
}

}  // namespace longshot
