#pragma once
// HTTP: the client's one channel to the game server.
//
// Sending (SendRequest): with the loading popup on, PopupNetworkLoading opens for 999 s; with
// retry on, RetryAction re-sends this very request (a later send replaces it, a send without
// retry clears it); the JSON is encoded by the payload codec (UTF-8, LZ4 wrap, AES-CBC, Base64),
// URL-escaped, form-escaped as the field "data" and posted to ServerURL() + "/" + the function
// name with the whole-request time-out. The transport works off the main thread.
//
// Completion (once per request, on the main thread, from the runtime module the client installs):
//   1. the loading popup closes (also when this request opened none)
//   2. the transport check, with popups only while RetryAction is set:
//        time-out      "NETWORK_TIMEOUT" with "Retry"; the failure handler is not called
//        error         the error's text with "Retry"; failure handler UNKNOW_ERROR
//        aborted       "NETWORK_FAIL_UNKNOWN_DESC" with "Retry" (requests with a loading popup);
//                      failure handler UNKNOW_ERROR
//        finished      goes on, whatever the HTTP status
//   3. RetryAction is cleared
//   4. the body is decoded: empty ends silently; JSON null shows the raw body with an OK that
//      quits (requests with a loading popup); ErrorCode OK reaches the success handler
//   5. other codes: 2, 3 and 4 show their popup only (3 quits on OK); the rest go to the failure
//      handler first, and DISPLAY_MESSAGE then shows the localized ErrorMessage unless the
//      handler returned true, the message is empty, or it is GetUserInfo's TOKEN_INVALID
//   6. anything that fails in 4-5 (bad Base64, a corrupt block, unreadable JSON, a throwing
//      handler) is written to standard output and shown in a popup whose OK quits
//
// Sections: handler types, HTTP (settings, identity and clock, sending, completion).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ls/client/time_utils.hpp"
#include "ls/client/transport.hpp"
#include "ls/core/json.hpp"
#include "ls/util/singleton.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"

namespace longshot {

// --- handler types ---------------------------------------------------------------------------

/// Receives the decoded reply text (JSON) of a successful call.
using OnReceiveResponseSuccess = std::function<void(const std::string& responseData)>;
/// Receives a failure; returns true when it handled it itself (the pipeline then shows nothing).
using OnReceiveResponseFailWithCode = std::function<bool(
    ERROR_CODE code, const std::optional<std::string>& errorMessage, const std::string& responseData)>;

// --- HTTP ------------------------------------------------------------------------------------

class HTTP final : public Singleton<HTTP> {
 public:
  static constexpr const char* kSingletonName = "HTTP";
  /// Whole-request time-out in seconds.
  static constexpr int32_t REQUEST_TIME_OUT = 20;
  /// How long the pipeline's loading popup may stay before it gives up on its own.
  static constexpr float kLoadingPopupSeconds = 999.f;

  // --- settings ---
  /// Path below the base URL for downloading a configuration file (its name is appended).
  std::string downloadConfigURL = "api/config/GetFile?fileName=";
  /// Path below the base URL of the web service that takes every function call.
  std::string servicesURL = "Server/WebService/main.asmx";
  /// The game server's base URL, absolute and ending in "/" (the game root sets it); empty: no
  /// server, and every request fails as a transport error.
  std::string BaseURL;
  /// Whole-request time-out in seconds: REQUEST_TIME_OUT (tests shorten it).
  double requestTimeOut = REQUEST_TIME_OUT;

  // --- identity and clock ---
  /// The signed-in player.
  longshot::UserInfo UserInfo;
  int64_t GID = 0;
  std::optional<std::string> AccessToken;
  /// Server clock minus local clock, in 100-nanosecond ticks.
  int64_t ServerTimeDiffTick = 0;
  /// Server time of the last clock synchronisation (ticks).
  int64_t lastUpdateTime = 0;
  /// Re-sends the request in flight; empty when that request may not be retried.
  std::function<void()> RetryAction;

  // --- links to the folders above (the game root sets them) ---
  /// The configuration manager's version code, sent as ConfigVersion; 0 when unset.
  std::function<int32_t()> ConfigVersionSource;
  /// Told after UpdateInfo took over a fresh server clock, before the player data refresh (the
  /// game root starts its day tracking there).
  std::function<void()> OnServerClockUpdated;
  /// Told of every completed request: its function name and the reply's code (UNKNOW_ERROR when
  /// the transport failed or the reply could not be read). For tools; the game does not set it.
  std::function<void(const std::string& functionName, ERROR_CODE code)> OnCompleted;

  HTTP();
  ~HTTP() override;

  /// Uploads a recorded run (`data__` is its replay text) under "SaveDataRunner", with the
  /// loading popup ("Loading...") and retry.
  static void SaveDataRunner(const std::string& data__);

  /// The record form: the record goes through the JSON mapper, then the text form.
  template <class Record>
  void SendRequest(const std::string& funcName, const Record& requestData, OnReceiveResponseSuccess onSuccess,
                   OnReceiveResponseFailWithCode onFail, bool showLoadingPopup,
                   const std::string& loadingLabel, bool retry) {
    SendRequest(funcName, ls::json::toText(requestData), std::move(onSuccess), std::move(onFail),
                showLoadingPopup, loadingLabel, retry);
  }
  /// The text form: posts `jsonData` under `funcName` (steps above).
  void SendRequest(const std::string& funcName, const std::string& jsonData,
                   OnReceiveResponseSuccess onSuccess, OnReceiveResponseFailWithCode onFail,
                   bool showLoadingPopup, const std::string& loadingLabel, bool retry);
  /// Fills the four common members: GID, GameVersion, AccessToken, ConfigVersion.
  void UpdateRequestBaseData(RequestBase& request) const;
  void ClearRetryAction() { RetryAction = nullptr; }

  /// Takes over the server clock from a freshly received player record and refreshes the
  /// network-bound UI; nothing once the client is gone, and only the refresh without `other`.
  static void UpdateInfo(const longshot::UserInfo* other);
  /// Takes over the server's clock as a reply reported it (`serverNow`, ticks): the difference to
  /// the local clock, lastUpdateTime, then OnServerClockUpdated. Values of 0 or less are ignored.
  void SyncServerClock(int64_t serverNow);
  /// Local now plus ServerTimeDiffTick (ticks).
  int64_t ServerTime() const;

  /// Base URL followed by the web-service path.
  std::string ServerURL() const { return BaseURL + servicesURL; }
  /// Base URL followed by the configuration download path.
  std::string DownloadConfigURL() const { return BaseURL + downloadConfigURL; }
  const ls::wire::Aes& getAes() const { return aes; }

  /// Replaces the transport (tests script one); requests in flight on the old one are dropped.
  void SetTransport(std::unique_ptr<HttpTransport> transport);
  /// Requests sent and not yet completed on the main thread.
  size_t RequestsInFlight() const { return inFlight_; }
  /// Handles the completions that have arrived (the runtime module does it every frame).
  void DrainCompletions();

  void onCreate() override;
  void onStart() override;
  void onInstanceDestroy() override;

 private:
  /// What every request in flight carries beside what the transport keeps for it.
  struct Pending {
    OnReceiveResponseSuccess OnResponseSuccess;
    OnReceiveResponseFailWithCode OnResponseFailWithCode;
    bool IsShowLoadingRequest = false;
    std::string requestFunctionName;
  };
  struct Mailbox;
  /// `decoded` is the decoded reply body of a finished transfer, else null.
  void Complete(const Pending& request, const TransportResult& result,
                const ls::wire::Decoded<std::optional<std::string>>* decoded);
  bool PostProcessResponse(const Pending& request, const TransportResult& result, bool showPopupResult);
  /// Steps 5 to 9 of the completion; may throw (a handler's failure).
  void HandleReply(const Pending& request, const TransportResult& result,
                   const ls::wire::Decoded<std::optional<std::string>>& decoded, ERROR_CODE& told);

  ls::wire::Aes aes;
  std::unique_ptr<HttpTransport> transport_;
  std::shared_ptr<Mailbox> mailbox_;
  size_t inFlight_ = 0;
};

}  // namespace longshot
