#pragma once
// HTTP: the client's one channel to the game server. A request record becomes JSON, the JSON is
// encoded with the payload codec (UTF-8, LZ4 wrap, AES-CBC, Base64), URL-escaped and posted as
// the form field "data" to ServerURL() + "/" + the function name, with a 20-second whole-request
// time-out. Completion is handled on the main thread (the component's frame hook drains the
// transport's results): the reply is decoded, its ErrorCode read, and the success handler gets
// the decoded text on OK; failures reach the failure handler and one log line.
//
// The loading, error and retry popups of a request belong to the popup layer and are not shown
// from here yet: where the pipeline would open one it writes its log line instead.
//
// Sections: handler types, HTTP (settings, sending, completion, transport).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ls/client/transport.hpp"
#include "ls/util/singleton.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"

namespace longshot {

// --- handler types ---------------------------------------------------------------------------

/// Receives the decoded reply text (JSON) of a successful call.
using OnReceiveResponseSuccess = std::function<void(const std::string& responseData)>;
/// Receives a failure; returns true when it handled it itself.
using OnReceiveResponseFailWithCode = std::function<bool(
    ERROR_CODE code, const std::optional<std::string>& errorMessage, const std::string& responseData)>;

// --- HTTP ------------------------------------------------------------------------------------

class HTTP final : public Singleton<HTTP> {
 public:
  static constexpr const char* kSingletonName = "HTTP";
  /// Whole-request time-out in seconds.
  static constexpr int32_t REQUEST_TIME_OUT = 20;

  /// Path of the web service below the base URL.
  std::string servicesURL = "Server/WebService/main.asmx";
  /// Base URL of the game server, ending in "/" (set by the game root); empty: no server.
  std::string BaseURL;
  int64_t GID = 0;
  std::optional<std::string> AccessToken;
  /// Re-sends the request in flight; empty when that request may not be retried.
  std::function<void()> RetryAction;
  /// Told of every completed request: its function name and the reply's code (UNKNOW_ERROR when
  /// the transport failed or the reply could not be read). For tools; the game does not set it.
  std::function<void(const std::string& functionName, ERROR_CODE code)> OnCompleted;

  HTTP();
  ~HTTP() override;

  /// Uploads a recorded run (`data` is its replay text) under "SaveDataRunner", with the
  /// loading popup and retry.
  static void SaveDataRunner(std::string data);

  /// Posts `jsonData` under `funcName`. Requests sent while no server is set fail as a transport
  /// error, reported to `onFail` with UNKNOW_ERROR.
  void SendRequest(const std::string& funcName, const std::string& jsonData,
                   OnReceiveResponseSuccess onSuccess, OnReceiveResponseFailWithCode onFail,
                   bool showLoadingPopup, const std::string& loadingLabel, bool retry);
  /// Fills the four common members of a request record.
  void UpdateRequestBaseData(RequestBase& request) const;
  void ClearRetryAction() { RetryAction = nullptr; }

  /// Base URL followed by the web-service path.
  std::string ServerURL() const { return BaseURL + servicesURL; }
  const ls::wire::Aes& getAes() const { return aes_; }

  /// Replaces the transport (tests script one); requests in flight on the old one are dropped.
  void SetTransport(std::unique_ptr<HttpTransport> transport);
  /// Requests sent and not yet completed on the main thread.
  size_t RequestsInFlight() const { return inFlight_; }
  /// Handles the completions that have arrived (also done every frame).
  void DrainCompletions();

  void onFrame() override { DrainCompletions(); }
  void onInstanceDestroy() override;

 private:
  struct Pending {
    OnReceiveResponseSuccess onSuccess;
    OnReceiveResponseFailWithCode onFail;
    bool showLoading = false;
    std::string functionName;
  };
  struct Mailbox;
  void Complete(const Pending& request, const TransportResult& result);
  bool PostProcessResponse(const Pending& request, const TransportResult& result, bool showPopupResult);

  ls::wire::Aes aes_;
  std::unique_ptr<HttpTransport> transport_;
  std::shared_ptr<Mailbox> mailbox_;
  size_t inFlight_ = 0;
};

}  // namespace longshot
