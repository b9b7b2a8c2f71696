// The request client: sending, transport outcome check, reply handling.
#include "ls/client/http.hpp"
#include "ls/core/json_reader.hpp"

#include <exception>
#include <utility>

#include "ls/core/json.hpp"
#include "ls/core/log.hpp"
#include "ls/util/game_debug.hpp"

namespace longshot {

/// Results handed over from the transport's thread to the main thread.
struct HTTP::Mailbox {
  std::mutex mutex;
  std::deque<std::pair<Pending, TransportResult>> done;
};

HTTP::HTTP() : transport_(MakeCurlTransport()), mailbox_(std::make_shared<Mailbox>()) {}

HTTP::~HTTP() = default;

void HTTP::onInstanceDestroy() {
  // The transport's worker must not outlive the component whose mailbox it fills.
  transport_.reset();
}

void HTTP::SetTransport(std::unique_ptr<HttpTransport> transport) {
  transport_ = std::move(transport);
  mailbox_ = std::make_shared<Mailbox>();
  inFlight_ = 0;
}

// --- sending ---------------------------------------------------------------------------------

void HTTP::SaveDataRunner(std::string data) {
  HTTP* http = Instance();
  if (!http) return;
  SaveDataRunnerRequest request;
  http->UpdateRequestBaseData(request);
  request.data = std::move(data);
  http->SendRequest(
      "SaveDataRunner", ls::json::toText(request),
      [](const std::string& reply) { (void)ls::json::fromText<ExDataBase>(reply); }, nullptr, true,
      "Loading...", true);
}

void HTTP::UpdateRequestBaseData(RequestBase& request) const {
  request.GID = GID;
  request.GameVersion = kGameVersion;
  request.AccessToken = AccessToken;
  // The configuration manager's version code; no configuration data is versioned yet.
  request.ConfigVersion = 0;
}

void HTTP::SendRequest(const std::string& funcName, const std::string& jsonData,
                       OnReceiveResponseSuccess onSuccess, OnReceiveResponseFailWithCode onFail,
                       bool showLoadingPopup, const std::string& loadingLabel, bool retry) {
  // The loading popup (PopupNetworkLoading with `loadingLabel`) belongs to the popup layer.
  (void)loadingLabel;
  if (retry) {
    RetryAction = [this, funcName, jsonData, onSuccess, onFail, showLoadingPopup, loadingLabel] {
      // Sending again replaces this very action: hand over copies, not the captures it frees.
      // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the captures die mid-call
      const std::string name = funcName, json = jsonData, label = loadingLabel;
      auto success = onSuccess;
      auto fail = onFail;
      SendRequest(name, json, std::move(success), std::move(fail), showLoadingPopup, label, true);
    };
  } else {
    RetryAction = nullptr;
  }
  Pending pending{std::move(onSuccess), std::move(onFail), showLoadingPopup, funcName};
  ++inFlight_;
  if (BaseURL.empty()) {
    TransportResult r;
    r.outcome = TransportOutcome::Error;
    r.error = "no game server address is set";
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->done.emplace_back(std::move(pending), std::move(r));
    return;
  }
  const std::string url = ServerURL() + "/" + funcName;
  const std::string body = ls::wire::encodeRequestBody(aes_, jsonData);
  std::weak_ptr<Mailbox> box = mailbox_;
  transport_->Post(url, body, REQUEST_TIME_OUT,
                   [box, pending = std::move(pending)](TransportResult result) mutable {
                     if (auto b = box.lock()) {
                       std::lock_guard lock(b->mutex);
                       b->done.emplace_back(std::move(pending), std::move(result));
                     }
                   });
}

// --- completion ------------------------------------------------------------------------------

void HTTP::DrainCompletions() {
  std::deque<std::pair<Pending, TransportResult>> ready;
  {
    std::shared_ptr<Mailbox> box = mailbox_;
    std::lock_guard lock(box->mutex);
    ready.swap(box->done);
  }
  for (auto& [request, result] : ready) {
    if (inFlight_ > 0) --inFlight_;
    Complete(request, result);
  }
}

bool HTTP::PostProcessResponse(const Pending& request, const TransportResult& result, bool showPopupResult) {
  switch (result.outcome) {
    case TransportOutcome::Finished:
      return true;
    case TransportOutcome::TimedOut:
      // A time-out offers a retry to the player; the failure handler is not told.
      ls::log::warning("request " + request.functionName + " timed out" +
                       (showPopupResult ? " (retry offered)" : ""));
      return false;
    case TransportOutcome::Error:
      ls::log::warning("request " + request.functionName + " failed: " + result.error);
      if (request.onFail) request.onFail(ERROR_CODE::UNKNOW_ERROR, std::nullopt, std::string());
      return false;
    case TransportOutcome::Aborted:
      ls::log::warning("request " + request.functionName + " did not finish");
      if (request.onFail) request.onFail(ERROR_CODE::UNKNOW_ERROR, std::nullopt, std::string());
      return false;
  }
  return false;
}

void HTTP::Complete(const Pending& request, const TransportResult& result) {
  ERROR_CODE told = ERROR_CODE::UNKNOW_ERROR;
  struct Tell {
    HTTP& http;
    const std::string& name;
    ERROR_CODE& code;
    ~Tell() {
      if (http.OnCompleted) http.OnCompleted(name, code);
    }
  } tell{*this, request.functionName, told};
  if (!PostProcessResponse(request, result, static_cast<bool>(RetryAction))) return;
  RetryAction = nullptr;
  try {
    auto decoded = aes_.Decrypt(result.body, true);
    if (!decoded.ok()) {
      ls::log::error("reply to " + request.functionName + " cannot be decoded: " + decoded.error);
      return;
    }
    if (!decoded.value->has_value()) return;  // empty body: nothing to say
    const std::string& text = **decoded.value;
    auto reply = ls::json::fromText<ExDataBase>(text);
    if (!reply.ok()) {
      ls::log::error("reply to " + request.functionName + " is not a reply record: " + reply.error);
      return;
    }
    if (!reply.record) {
      ls::log::error("reply to " + request.functionName + " is null");
      return;
    }
    const ExDataBase& ex = *reply.record;
    told = ex.ErrorCode;
    if (ex.ErrorCode == ERROR_CODE::OK) {
      if (request.onSuccess) request.onSuccess(text);
      return;
    }
    GameDebug::Log(ToString(ex.ErrorCode) + " Request : " + request.functionName);
    switch (ex.ErrorCode) {
      case ERROR_CODE::CONFIG_VERSION_INVALID:
      case ERROR_CODE::GAME_VERSION_INVALID:
      case ERROR_CODE::INVALIDATE_ACCESS_TOKEN:
        return;  // the pipeline's own message; the failure handler is not called
      default:
        break;
    }
    if (request.onFail && request.onFail(ex.ErrorCode, ex.ErrorMessage, text)) return;
    if (ex.ErrorCode == ERROR_CODE::DISPLAY_MESSAGE && ex.ErrorMessage && !ex.ErrorMessage->empty())
      ls::log::warning("server message for " + request.functionName + ": " + *ex.ErrorMessage);
  } catch (const std::exception& e) {
    ls::log::error(std::string("reply to ") + request.functionName + " failed: " + e.what());
  }
}

}  // namespace longshot
