#pragma once
// The bodies exchanged with the game server, their error codes and the signed-in player.
//
// Every record declares its wire members with LS_FIELDS, in the order the mapper writes them:
// inherited members first, then the record's own. Text members are std::optional<std::string>
// because absent text travels as JSON null, distinct from "".
//
// Sections: version, enumerations, request bodies (the game's, analytics, the run list), reply
// bodies, older envelope, player record.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ls/core/fields.hpp"

namespace longshot {

// --- version ---------------------------------------------------------------------------------

/// Protocol version the client sends in every request. A stored run replays only on the level
/// and simulation it was recorded on, and the server hands out runs of the requester's version
/// only: so the number moves whenever the level's content or the simulation's settings change.
constexpr int32_t kGameVersion = 19;
/// The fingerprint of that level content and those settings at this version (the game version
/// test computes it and fails when they change without a new number).
constexpr std::string_view kGameVersionFingerprint = "7271aaa2942cc502";

// --- enumerations ----------------------------------------------------------------------------

enum class ERROR_CODE : int32_t {
  OK = 0,
  DISPLAY_MESSAGE = 1,
  CONFIG_VERSION_INVALID = 2,
  GAME_VERSION_INVALID = 3,
  INVALIDATE_ACCESS_TOKEN = 4,
  UNKNOW_ERROR = 5,
};

/// The code's name as written in logs ("UNKNOW_ERROR"); the number for values outside the list.
std::string ToString(ERROR_CODE code);

enum class HTTP_STATUS_CODE : int32_t {
  OK = 1,
  E_UNKNOWN = 2,
  E_SERVER_EXCEPTION = 3,
  E_INVALID_ACCESS_TOKEN = 4,
  E_PROCESSED_GAME_TOKEN = 5,
  E_NEED_SYNC = 6,
};

enum class DEVICE_PLATFORM : int32_t { ANDROID = 0, IOS = 1 };
enum class AlertType : int32_t { Mail = 0 };
enum class ShortcutType : int32_t { NONE = 0 };

// --- request bodies --------------------------------------------------------------------------

/// Base of every request body; a bare RequestBase is the body of "GetDataRunner".
struct RequestBase {
  int64_t GID = 0;
  std::optional<std::string> AccessToken;
  int32_t GameVersion = kGameVersion;
  int32_t ConfigVersion = 0;
  LS_FIELDS(RequestBase, GID, AccessToken, GameVersion, ConfigVersion)
};

/// Upload of a finished run: `data` is the replay text, carried as one JSON string.
struct SaveDataRunnerRequest : RequestBase {
  std::optional<std::string> data;
  LS_FIELDS_DERIVED(SaveDataRunnerRequest, RequestBase, data)
};

/// One analytics event as the game posts it: its name, when it happened (100-nanosecond ticks
/// of the device's clock, UTC), the run of the game it happened in and its number in that run.
struct AnalyticsEvent {
  std::optional<std::string> name;
  int64_t time = 0;
  std::optional<std::string> session;
  int64_t seq = 0;
  LS_FIELDS(AnalyticsEvent, name, time, session, seq)
  bool operator==(const AnalyticsEvent&) const = default;
};

/// A batch of analytics events ("LogEvents"); the reply is an ExDataBase.
struct LogEventsRequest : RequestBase {
  std::vector<AnalyticsEvent> events;
  LS_FIELDS_DERIVED(LogEventsRequest, RequestBase, events)
};

/// A page of the stored runs of the requester's GameVersion ("ListRuns"), newest first: at most
/// PageSize runs (the server takes no more than its page bound), of ids below BeforeID (0: from
/// the newest). The next page starts below the last ID of this one.
struct ListRunsRequest : RequestBase {
  int32_t PageSize = 20;
  int64_t BeforeID = 0;
  LS_FIELDS_DERIVED(ListRunsRequest, RequestBase, PageSize, BeforeID)
};

/// One stored run as the run list shows it ("GetRun" asks for it by ID).
struct RunInfo {
  int64_t ID = 0;
  /// When it was stored: 100-nanosecond ticks of the server's clock (UTC).
  int64_t Time = 0;
  /// The physics tick of its last frame (the stop at the finish); -1 when not known.
  int32_t FinishTick = -1;
  int32_t GameVersion = kGameVersion;
  int32_t ConfigVersion = 0;
  /// Uploaded by the requester (see the server's README for how it tells).
  bool IsOwn = false;
  LS_FIELDS(RunInfo, ID, Time, FinishTick, GameVersion, ConfigVersion, IsOwn)
  bool operator==(const RunInfo&) const = default;
};

/// One chosen stored run ("GetRun"); the reply is a GetDataDataRunnerResponse, or DISPLAY_MESSAGE
/// with one of the two messages below (localization keys).
struct GetRunRequest : RequestBase {
  int64_t ID = 0;
  LS_FIELDS_DERIVED(GetRunRequest, RequestBase, ID)
};

/// GetRun's refusals: no run of that ID is stored (never, or no longer), and the run was recorded
/// on another GameVersion (it would not replay).
inline constexpr std::string_view kRunNotFoundMessage = "RUN_NOT_FOUND";
inline constexpr std::string_view kRunOtherVersionMessage = "RUN_OTHER_VERSION";

// --- reply bodies ----------------------------------------------------------------------------

/// Base of every reply body. A reply without ErrorCode reads as OK.
struct ExDataBase {
  std::optional<std::string> ErrorMessage;
  ERROR_CODE ErrorCode = ERROR_CODE::OK;
  LS_FIELDS(ExDataBase, ErrorMessage, ErrorCode)

  /// Marks the reply as a message for the client to show; `msg` is a localization key.
  void Display(std::string msg) {
    ErrorCode = ERROR_CODE::DISPLAY_MESSAGE;
    ErrorMessage = std::move(msg);
  }
};

struct SaveDataRunnerResponse : ExDataBase {
  LS_FIELDS_SAME_AS(ExDataBase)
};

/// Reply to "GetDataRunner": `data` is another player's stored replay text.
struct GetDataDataRunnerResponse : ExDataBase {
  std::optional<std::string> data;
  LS_FIELDS_DERIVED(GetDataDataRunnerResponse, ExDataBase, data)
};

/// Reply to "ListRuns": a page of runs, newest first; HasMore when older ones follow. ServerTime
/// is the server's clock as it answered (ticks), for the ages the list shows.
struct ListRunsResponse : ExDataBase {
  std::vector<RunInfo> Runs;
  bool HasMore = false;
  int64_t ServerTime = 0;
  LS_FIELDS_DERIVED(ListRunsResponse, ExDataBase, Runs, HasMore, ServerTime)
};

// --- older envelope (declared for compatibility; nothing builds or reads it) -----------------

struct HTTPRequestBase {
  int32_t GID = 0;
  std::optional<std::string> AccessToken;
  LS_FIELDS(HTTPRequestBase, GID, AccessToken)
};

struct HTTPResponseBase {
  HTTP_STATUS_CODE Status{};  // zero, like any unset enumeration; not one of the listed codes
  std::optional<std::string> ErrorMsg;
  LS_FIELDS(HTTPResponseBase, Status, ErrorMsg)
};

// --- player record ---------------------------------------------------------------------------

/// Now, in 100-nanosecond ticks since 0001-01-01 00:00 UTC (the epoch the server's clock uses).
int64_t LocalClockTicks();

/// The signed-in player as the request client holds it.
struct UserInfo {
  /// The account record; timestamps are 100-nanosecond ticks (see LocalClockTicks).
  struct Gamer {
    int64_t ID = 0;
    std::optional<std::string> Name;
    std::optional<std::string> DailyNote;
    std::optional<std::string> LifeTimeNote;
    int64_t BanTime = 0;
    int64_t LastTimeLogin = 0;
    int64_t RegisterTime = 0;
    std::optional<std::string> Token;
    // Properties first, then the one public field, as the mapper writes them.
    LS_FIELDS(Gamer, ID, Name, DailyNote, LifeTimeNote, BanTime, LastTimeLogin, RegisterTime, Token)
  };

  /// Server clock as last reported; starts as the local clock.
  int64_t ServerTimeTick = LocalClockTicks();
  std::optional<Gamer> GamerData;
  /// Called when fresh player data has arrived.
  std::function<void()> CallSyncObjectNetwork;
  /// Declared for the formation screens; nothing sets or calls it.
  std::function<void()> CallbackUpdateFormationData;

  // The callbacks are behaviour, not data, and GID is derived: neither goes on the wire.
  LS_FIELDS(UserInfo, ServerTimeTick, GamerData)

  /// `ID` of the account, or 0 when nobody is signed in.
  int64_t GID() const;

  /// Nothing is copied from `other`; the request client takes over its clock separately.
  void UpdateInfo(const UserInfo* other) {
    if (other != nullptr && CallSyncObjectNetwork) CallSyncObjectNetwork();
  }

  /// "v.{hundreds}.{tens}.{units}" of the version number: 16 gives "v.0.1.6".
  static std::string GetGameVersionString(int32_t game_version);
};

}  // namespace longshot
