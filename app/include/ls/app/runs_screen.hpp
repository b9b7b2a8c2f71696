#pragma once
// RunsScreen (template "GUI/Screens/RunsScreen"): the stored runs a sniper may hunt instead of a
// random one, reached from the role selection ("CHOOSE A RUN"; SelectRoleScreen.OnShowRuns).
//
//   OnActive          the base activation and the top HUD panel; asks the server for the newest
//                     page of stored runs of this game version ("ListRuns", the loading popup
//                     and retry) and shows them in the recycling list: when each was stored,
//                     how long it took, its game version, and "YOURS" on the player's own runs.
//                     The reply's server time becomes the request client's server clock. When
//                     the request ends without a page (a failure, a time-out, a server without
//                     a run list, a wait given up) the list says the runs could not be loaded,
//                     and the failure popup says why (TRY AGAIN, BACK to this screen).
//   scrolling         once the list shows rows near the end of what is loaded, the next page is
//                     fetched quietly (no popup, no retry; a page that failed or never came is
//                     asked for again after the request time-out, and the line below the list
//                     says so meanwhile), up to kMaxRuns runs
//   a row's click     picks that run: the target card names it and "HUNT THIS RUN" is enabled
//   OnHuntSelected    posts "GetRun" for the picked run (loading popup, retry); on success the
//                     sniper battle starts on it, as on a random download. A run the server no
//                     longer hands out (gone, or of another version) leaves the list, and the
//                     server's message is shown. A download that fails offers TRY AGAIN, the
//                     bundled PRACTICE RUN and BACK, as at the role selection.
//   OnHuntRandom      the random download of the role selection
//   OnBack, back key  back to the role selection
//
// A battle started here leaves this screen off the back stack: its result returns to the role
// selection, as a battle started there does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/ui/screen_manager.hpp"
#include "ls/ui_lists/wrap_list.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/label.hpp"
#include "ls/wire/records.hpp"

namespace longshot {

class RunsScreen : public ScreenBase {
 public:
  ls::Ref<WrapList> list;
  /// Over the list: while the first page loads, when it failed, when there is no run.
  ls::Ref<ls::ui::Label> lbStatus;
  /// Below the list: how many runs are shown.
  ls::Ref<ls::ui::Label> lbCount;
  /// The target card: the picked run's title and what is known of it.
  ls::Ref<ls::ui::Label> lbPicked;
  ls::Ref<ls::ui::Label> lbPickedDetail;
  ls::Ref<ls::ui::Button> btnHunt;
  LS_FIELDS(RunsScreen, list, lbStatus, lbCount, lbPicked, lbPickedDetail, btnHunt)

  /// Runs asked for per page (the server may give fewer).
  static constexpr int32_t kPageSize = 25;
  /// Runs the list loads at most.
  static constexpr size_t kMaxRuns = 500;
  /// A row's item is this close to the end of what is loaded when the next page is asked for.
  static constexpr int kPrefetchRows = 6;

  void OnActive() override;
  void OnDeactive() override;
  void OnBackKey() override { OnBack(); }
  void onFrame() override;

  void OnHuntSelected();
  void OnHuntRandom();
  void OnBack() { OnGoBack(); }

  /// The runs loaded, newest first.
  const std::vector<RunInfo>& Runs() const { return runs_; }
  /// Whether the server has older runs than those loaded.
  bool HasMore() const { return hasMore_; }
  /// The picked run, if any.
  std::optional<RunInfo> Picked() const;

  /// "Run #12".
  static std::string RowTitle(const RunInfo& run);
  /// "2 hours ago  ·  1m 5s  ·  v.0.1.6": its age on the server's clock, its length at the
  /// physics step `stepSeconds`, its game version.
  static std::string RowSubtitle(const RunInfo& run, float stepSeconds);

 private:
  /// Asks for the page below `beforeId` (0: the newest); the first page with the loading popup.
  void requestPage(int64_t beforeId, bool first);
  void takePage(const ListRunsResponse& page, bool first);
  /// Shows the runs in the list again from the top (selection cleared).
  void rebuild();
  void showPicked();
  void showCount();
  void dropRun(int64_t id);

  std::vector<RunInfo> runs_;
  bool hasMore_ = false;
  /// Bumped at each showing and hiding: replies to an older listing are ignored.
  uint64_t generation_ = 0;
  /// A quiet page request in flight, since this unscaled time; -1 for none.
  double pageAskedAt_ = -1;
  /// The first page was asked for and has not come.
  bool firstPending_ = false;
  /// The list's selection as last shown on the target card.
  int shownPick_ = -2;
};

/// Registers the runs screen and the methods its template's buttons name.
void registerRunsScreen();

}  // namespace longshot
