// The runs screen: pages of stored runs from the server, the recycling list that shows them, the
// pick and the hunt.
//
// Sections: texts, showing and hiding, pages, the list, the pick and the hunt, registration.
#include "ls/app/runs_screen.hpp"

#include <any>
#include <cmath>
#include <utility>

#include "ls/client/http.hpp"
#include "ls/client/report_time.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/ui/popup_network_loading.hpp"
#include "ls/ui_lists/ui_lists.hpp"
#include "ls/uikit/callbacks.hpp"
#include "ls/util/general_utils.hpp"
#include "sniper_start.hpp"

namespace longshot {

namespace {

constexpr const char* kNothingPicked = "NO RUN PICKED";
constexpr const char* kPickHint = "Pick a run in the list to hunt it, or hunt a random one.";
constexpr const char* kLoading = "Loading the runs...";
constexpr const char* kLoadFailed = "The runs could not be loaded.";
constexpr const char* kOlderFailed = "older runs could not be loaded, trying again soon";
constexpr const char* kNoRuns =
    "No runs of this game version yet. Play a runner battle and reach the finish to record one.";

void setText(const ls::Ref<ls::ui::Label>& label, const std::string& text) {
  if (ls::ui::Label* l = label.get()) l->setText(text);
}

void setPart(ls::SceneObject& item, const char* part, const std::string& text) {
  if (ls::SceneObject* o = item.find(part))
    if (auto* l = o->getComponent<ls::ui::Label>()) l->setText(text);
}

/// The run's length in words, from its finish tick at the physics step.
std::string lengthOf(const RunInfo& run, float stepSeconds) {
  if (run.FinishTick < 0) return "length unknown";
  // To the nearest second: 1600 steps of 0.02 s are 32 s, though the float step is a hair short.
  const int64_t seconds = std::llround(double(run.FinishTick) * double(stepSeconds));
  const std::string words = Utils::GetStringFromTimeSpan(seconds * 10'000'000);
  return words.empty() ? "under 1s" : words;
}

float physicsStep() {
  return ls::Runtime::exists() ? ls::Time::fixedDeltaTime() : 0.02f;
}

}  // namespace

// --- texts -----------------------------------------------------------------------------------

std::string RunsScreen::RowTitle(const RunInfo& run) {
  return "Run #" + std::to_string(run.ID);
}

std::string RunsScreen::RowSubtitle(const RunInfo& run, float stepSeconds) {
  return Utils::GetReportTimeString(run.Time) + "  ·  " + lengthOf(run, stepSeconds) + "  ·  " +
         UserInfo::GetGameVersionString(run.GameVersion);
}

// --- showing and hiding ----------------------------------------------------------------------

void RunsScreen::OnActive() {
  ScreenBase::OnActive();
  ScreenManager::ShowGadgets({Gadget::TopPanel});
  ++generation_;
  runs_.clear();
  hasMore_ = false;
  pageAskedAt_ = -1;
  rebuild();
  setText(lbStatus, kLoading);
  setText(lbCount, "");
  requestPage(0, true);
}

void RunsScreen::OnDeactive() {
  ++generation_;  // what is still on its way belongs to this showing
  pageAskedAt_ = -1;
  firstPending_ = false;
}

std::optional<RunInfo> RunsScreen::Picked() const {
  const WrapList* l = list.get();
  if (!l || l->mItemSelected < 0 || static_cast<size_t>(l->mItemSelected) >= runs_.size())
    return std::nullopt;
  return runs_[static_cast<size_t>(l->mItemSelected)];
}

void RunsScreen::onFrame() {
  WrapList* l = list.get();
  if (!l) return;
  if (l->mItemSelected != shownPick_) showPicked();
  if (pageAskedAt_ >= 0) {
    // A quiet page that failed (or never came): ask again later.
    const HTTP* http = HTTP::Instance();
    const double wait = (http ? http->requestTimeOut : HTTP::REQUEST_TIME_OUT) + 1.0;
    if (ls::Time::unscaledTime() - pageAskedAt_ > wait) pageAskedAt_ = -1;
  }
  const size_t shownEnd =
      static_cast<size_t>(std::max(0, l->mStartItemGUI_Idx + l->mMaxItemCount + kPrefetchRows));
  // Not under a loading popup: a page completing would close the popup of the request it waits for.
  if (hasMore_ && pageAskedAt_ < 0 && !runs_.empty() && shownEnd >= runs_.size() &&
      !PopupNetworkLoading::instance)
    requestPage(runs_.back().ID, false);
}

// --- pages -----------------------------------------------------------------------------------

void RunsScreen::requestPage(int64_t beforeId, bool first) {
  HTTP* http = HTTP::Instance();
  if (!http) return;
  ListRunsRequest request;
  http->UpdateRequestBaseData(request);
  request.PageSize = kPageSize;
  request.BeforeID = beforeId;
  if (first)
    firstPending_ = true;
  else
    pageAskedAt_ = ls::Time::unscaledTime();
  const ls::Ref<RunsScreen> self(this);
  const uint64_t generation = generation_;
  RequestOptions options;
  // The first page is waited for, with the failure popup; later pages come quietly.
  options.showLoadingPopup = first;
  options.retry = first;
  http->Send(
      "ListRuns", request,
      ReadReplyAs<ListRunsResponse>([self, generation, first](const ListRunsResponse& page) {
        if (HTTP* h = HTTP::Instance()) h->SyncServerClock(page.ServerTime);
        RunsScreen* s = self.get();
        if (s && s->generation_ == generation) s->takePage(page, first);
      }),
      [self, generation, first](const NetworkFailure&) {
        RunsScreen* s = self.get();
        if (!s || s->generation_ != generation) return true;
        if (first) {
          s->firstPending_ = false;
          setText(s->lbStatus, kLoadFailed);
          return false;  // the failure popup says why, with TRY AGAIN and BACK
        }
        // A later page says so below the list and is asked for again at its next turn.
        setText(s->lbCount, std::to_string(s->runs_.size()) + " runs  ·  " + kOlderFailed);
        return true;
      },
      std::move(options));
}

void RunsScreen::takePage(const ListRunsResponse& page, bool first) {
  pageAskedAt_ = -1;
  if (first) firstPending_ = false;
  const size_t before = runs_.size();
  for (const RunInfo& r : page.Runs) {
    if (runs_.size() >= kMaxRuns) break;
    // Newest first, each run once: a page that overlaps what is here adds only older runs.
    if (!runs_.empty() && r.ID >= runs_.back().ID) continue;
    runs_.push_back(r);
  }
  hasMore_ = page.HasMore && runs_.size() < kMaxRuns && runs_.size() > before;
  if (first) {
    rebuild();
  } else if (WrapList* l = list.get()) {
    std::vector<WrapListEntry> entries(runs_.begin(), runs_.end());
    l->UpdateData(entries);  // the rows shown stay where they are
  }
  setText(lbStatus, runs_.empty() ? kNoRuns : "");
  showCount();
}

// --- the list --------------------------------------------------------------------------------

void RunsScreen::rebuild() {
  WrapList* l = list.get();
  if (!l) return;
  const std::vector<WrapListEntry> entries(runs_.begin(), runs_.end());
  const float step = physicsStep();
  l->Create(
      entries,
      [step](ls::SceneObject& item, const WrapListEntry& e) {
        const auto* run = std::any_cast<RunInfo>(&e);
        if (!run) return;
        setPart(item, "Title", RowTitle(*run));
        setPart(item, "Subtitle", RowSubtitle(*run, step));
        if (ls::SceneObject* own = item.find("Own")) own->setActive(run->IsOwn);
      },
      // The pick is read from the list's selection every frame; the click itself needs no more.
      [](ls::SceneObject&) {}, false);
  shownPick_ = -2;
  showPicked();
}

void RunsScreen::showCount() {
  if (runs_.empty()) return setText(lbCount, "");
  const std::string n = std::to_string(runs_.size());
  setText(lbCount, hasMore_ ? n + " newest runs  ·  scroll for older ones" : n + " runs");
}

void RunsScreen::dropRun(int64_t id) {
  std::erase_if(runs_, [id](const RunInfo& r) { return r.ID == id; });
  rebuild();
  setText(lbStatus, runs_.empty() && !hasMore_ ? kNoRuns : "");
  showCount();
}

// --- the pick and the hunt -------------------------------------------------------------------

void RunsScreen::showPicked() {
  const WrapList* l = list.get();
  shownPick_ = l ? l->mItemSelected : -1;
  const std::optional<RunInfo> run = Picked();
  if (ls::ui::Button* b = btnHunt.get()) b->setIsEnabled(run.has_value());
  if (!run) {
    setText(lbPicked, kNothingPicked);
    setText(lbPickedDetail, kPickHint);
    return;
  }
  setText(lbPicked, RowTitle(*run));
  setText(lbPickedDetail, "Stored " + Utils::GetReportTimeString(run->Time) + "\n" + "Length " +
                              lengthOf(*run, physicsStep()) + "  ·  " +
                              UserInfo::GetGameVersionString(run->GameVersion) + "\n" +
                              (run->IsOwn ? "Your own run" : "Another player's run"));
}

void RunsScreen::OnHuntSelected() {
  const std::optional<RunInfo> run = Picked();
  HTTP* http = HTTP::Instance();
  if (!run || !http) return;
  GetRunRequest request;
  http->UpdateRequestBaseData(request);
  request.ID = run->ID;
  const ls::Ref<RunsScreen> self(this);
  const uint64_t generation = generation_;
  const int64_t id = run->ID;
  http->Send(
      "GetRun", request,
      ReadReplyAs<GetDataDataRunnerResponse>([self, generation](const GetDataDataRunnerResponse& reply) {
        // Only while this listing is on the screen: a player who went back meanwhile chose
        // something else.
        RunsScreen* s = self.get();
        if (s && s->generation_ == generation) detail::StartSniperBattle(reply.data);
      }),
      [self, generation, id](const NetworkFailure& f) {
        RunsScreen* s = self.get();
        if (s && s->generation_ == generation && f.kind == FailureKind::Message && f.message &&
            (*f.message == kRunNotFoundMessage || *f.message == kRunOtherVersionMessage))
          s->dropRun(id);  // it cannot be hunted: the server's message says why
        return false;
      },
      detail::WaitingSniperRequest());
}

void RunsScreen::OnHuntRandom() {
  detail::DownloadRandomRun();
}

// --- registration ----------------------------------------------------------------------------

void registerRunsScreen() {
  registerListComponents();  // the screen's template holds a recycling list
  ls::registerComponent<RunsScreen>("RunsScreen");
  ls::ui::registerMethod<RunsScreen>("OnHuntSelected", &RunsScreen::OnHuntSelected);
  ls::ui::registerMethod<RunsScreen>("OnHuntRandom", &RunsScreen::OnHuntRandom);
  ls::ui::registerMethod<RunsScreen>("OnBack", &RunsScreen::OnBack);
}

}  // namespace longshot
