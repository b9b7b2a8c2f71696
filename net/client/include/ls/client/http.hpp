#pragma once
// HTTP: the client's one channel to the game server.
//
// Sending (SendRequest, Send): with the loading popup on, PopupNetworkLoading opens for 999 s
// with a CANCEL button (the back key too) that gives up the wait; with retry on, RetryAction
// re-sends this very request (a later send replaces it, a send without retry clears it); the
// JSON is encoded by the payload codec (UTF-8, LZ4 wrap, AES-CBC, Base64), URL-escaped,
// form-escaped as the field "data" and posted to ServerURL() + "/" + the function name with the
// whole-request time-out. The transport works off the main thread.
//
// Completion (once per request, on the main thread, from the runtime module the client installs):
//   1. the loading popup closes (also when this request opened none); a request the player gave
//      up on ends here, telling only its failure handler
//   2. the outcome is read: a finished transfer whose body decodes to a reply record is a reply
//      (whatever its HTTP status); anything else is a failure of one kind (NetworkFailure):
//        Unreachable   the transfer failed (refused, reset, no address, no server set)
//        TimedOut      the whole-request time-out passed
//        Interrupted   the transfer stopped before it ended
//        Busy          no readable reply and HTTP 5xx or 429
//        Unreadable    no readable reply otherwise (garbage, HTML, a cut payload, another key,
//                      an empty body, JSON null, a redirect), or a reply the caller's reader
//                      refused (Send), or a handler that threw
//   3. RetryAction is cleared once a transfer finished
//   4. ErrorCode OK reaches the success handler (Send: the reader, which may refuse the reply);
//      other codes are failures: 1 Message (the server's message, a localization key), 2 and 3
//      OutOfDate, 4 SignedOut, 5 and unlisted codes ServerError
//   5. a failure goes to the failure handler (SendRequest's: the code, UNKNOW_ERROR for the kinds
//      without one; Send's: the NetworkFailure); when
//      it does not return true and the player was waiting (a loading popup), PopupNetworkError
//      shows the kind's short localized text with BACK, TRY AGAIN where trying again can help
//      (not for 1 to 4; only for requests sent with retry) and the request's offer if it has one.
//      Nothing ever quits the game.
// The technical detail of a failure goes to the log only, in one line, cut to kMaxLoggedText.
//
// Sections: handler types, failures, HTTP (settings, identity and clock, sending, completion).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ls/client/time_utils.hpp"
#include "ls/client/transport.hpp"
#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/ui/popup_network_error.hpp"
#include "ls/uikit/callbacks.hpp"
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
/// Receives the decoded reply text of a successful call; false when it is not a reply it can
/// use (another record, a member of the wrong type): the request then fails as Unreadable.
using OnReceiveReply = std::function<bool(const std::string& responseData)>;

/// A reader of replies of type `Reply`: `use` gets the record when the text reads as one.
template <class Reply, class Use>
OnReceiveReply ReadReplyAs(Use use) {
  return [use = std::move(use)](const std::string& text) {
    auto reply = ls::json::fromText<Reply>(text);
    if (!reply.ok() || !reply.record) return false;
    use(*reply.record);
    return true;
  };
}

// --- failures --------------------------------------------------------------------------------

/// Why a request failed, in the words the player is told.
enum class FailureKind {
  Unreachable,
  TimedOut,
  Interrupted,
  Busy,
  Unreadable,
  Message,
  OutOfDate,
  SignedOut,
  ServerError,
  Cancelled,  // the player gave up the wait
};

struct NetworkFailure {
  FailureKind kind = FailureKind::Unreachable;
  /// The reply's code (UNKNOW_ERROR for the kinds without one).
  ERROR_CODE code = ERROR_CODE::UNKNOW_ERROR;
  /// The server's message (Message), as sent.
  std::optional<std::string> message;
  /// What went wrong, for the log.
  std::string detail;
  /// The HTTP status of a finished transfer (0 when none finished).
  long httpStatus = 0;
  /// The decoded reply text, when a reply record came.
  std::string replyText;

  /// "unreachable", "timed out", ...
  static const char* Name(FailureKind kind);
  /// Whether sending the same request again may help.
  bool Retryable() const;
  /// The localization key of the popup's title and the localized message shown.
  std::string TitleKey() const;
  std::string Text() const;
};

/// Outside text as it may be logged: at most `maxBytes` bytes, cut at a whole UTF-8 character,
/// with how long it was when it was cut.
std::string ClipForLog(std::string_view text, size_t maxBytes);

/// Receives a failure with its kind; returns true when it handled it itself (the pipeline then
/// shows nothing).
using OnReceiveFailure = std::function<bool(const NetworkFailure& failure)>;

/// What a request asks of the pipeline beside its handlers.
struct RequestOptions {
  /// The player waits for it: the loading popup, and the failure popup when it fails.
  bool showLoadingPopup = false;
  std::string loadingLabel = "Loading...";
  /// The failure popup offers TRY AGAIN (and RetryAction re-sends it).
  bool retry = false;
  /// A further choice on the failure popup (the sniper's practice run); none when its action is
  /// empty.
  std::string offerLabelKey;
  std::function<void()> offer;
};

// --- HTTP ------------------------------------------------------------------------------------

class HTTP final : public Singleton<HTTP> {
 public:
  static constexpr const char* kSingletonName = "HTTP";
  /// Whole-request time-out in seconds.
  static constexpr int32_t REQUEST_TIME_OUT = 20;
  /// How long the pipeline's loading popup may stay before it gives up on its own.
  static constexpr float kLoadingPopupSeconds = 999.f;
  /// The longest piece of outside text (a server's message, a library's error) in one log line.
  static constexpr size_t kMaxLoggedText = 300;

  // --- settings ---
  /// Path below the base URL for downloading a configuration file (its name is appended).
  std::string downloadConfigURL = "api/config/GetFile?fileName=";
  /// Path below the base URL of the web service that takes every function call.
  std::string servicesURL = "Server/WebService/main.asmx";
  /// The game server's base URL, absolute and ending in "/" (the game root sets it, through
  /// SetBaseURL); empty: no server, and a request fails as unreachable unless AddressComing.
  std::string BaseURL;
  /// True while the server's address is on its way (the game's own server starts in the
  /// background): a request sent meanwhile waits for it, up to the request time-out, instead
  /// of failing at once.
  std::function<bool()> AddressComing;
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
  /// Told whenever a reply record arrived, whatever its code: the server is there (the run
  /// outbox sends what waits then).
  ls::ui::Signal<> ServerAnswered;

  HTTP();
  ~HTTP() override;

  /// Uploads a recorded run (`data__` is its replay text) under "SaveDataRunner", quietly (no
  /// popup: the run outbox keeps the run until the server took it, and the result says how it
  /// went); `onReply` and `onFail` tell the caller.
  static void SaveDataRunner(const std::string& data__, OnReceiveReply onReply = {},
                             OnReceiveFailure onFail = {});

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
  /// The form with a reader that may refuse a reply, and the options above.
  void Send(const std::string& funcName, const std::string& jsonData, OnReceiveReply onReply,
            OnReceiveFailure onFail, RequestOptions options);
  template <class Record>
  void Send(const std::string& funcName, const Record& requestData, OnReceiveReply onReply,
            OnReceiveFailure onFail, RequestOptions options) {
    Send(funcName, ls::json::toText(requestData), std::move(onReply), std::move(onFail), std::move(options));
  }
  /// Gives up every request the loading popup waits for: their failure handlers hear of it at
  /// once (Cancelled; UNKNOW_ERROR for SendRequest's), and their replies are dropped when they
  /// come (the loading popup's CANCEL does it).
  void CancelWaiting();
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

  /// Sets BaseURL; requests that waited for an address go now.
  void SetBaseURL(std::string url);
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
    OnReceiveReply OnResponseSuccess;
    OnReceiveFailure OnResponseFailWithCode;
    bool IsShowLoadingRequest = false;
    std::string requestFunctionName;
    /// Sends this request again (retry on), else empty.
    std::function<void()> resend;
    PopupNetworkError::Offer offer;
    /// The waits given up so far when it was sent (see CancelWaiting).
    uint64_t cancelEpoch = 0;
    uint64_t id = 0;
  };
  struct Mailbox;
  /// A request waiting for the server's address, since `since` (unscaled seconds).
  struct Held;
  /// Posts a request to BaseURL (which is set).
  void Post(Pending pending, const std::string& jsonData);
  /// Fails the held requests whose address is not coming any more or that waited too long.
  void ExpireHeld();
  /// `decoded` is the decoded reply body of a finished transfer, else null.
  void Complete(const Pending& request, const TransportResult& result,
                const ls::wire::Decoded<std::optional<std::string>>* decoded);
  /// The failure of a transfer that brought no reply record, or nothing when it did.
  static std::optional<NetworkFailure> TransportFailure(
      const TransportResult& result, const ls::wire::Decoded<std::optional<std::string>>* decoded);
  /// Reads the reply record and hands it on; the failure it ends in, if any. May throw (a
  /// handler's failure).
  std::optional<NetworkFailure> HandleReply(const Pending& request, const std::string& text,
                                            ERROR_CODE& told);
  /// Tells the failure handler and, unless it took the failure, shows the failure popup.
  void Fail(const Pending& request, const NetworkFailure& failure);

  ls::wire::Aes aes;
  std::unique_ptr<HttpTransport> transport_;
  std::shared_ptr<Mailbox> mailbox_;
  size_t inFlight_ = 0;
  uint64_t cancelEpoch_ = 0;
  uint64_t nextId_ = 1;
  /// The failure handlers of the requests the loading popup waits for, by request.
  std::map<uint64_t, OnReceiveFailure> waiting_;
  std::vector<Held> held_;
};

}  // namespace longshot
