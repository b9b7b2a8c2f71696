// The splash screen and the role selection.
#include "ls/app/screens.hpp"

#include "ls/app/analytics_manager.hpp"
#include "ls/app/game_manager.hpp"
#include "ls/app/runs_screen.hpp"
#include "ls/client/http.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/scene.hpp"
#include "ls/ui/popup_system_notify.hpp"
#include "ls/uikit/callbacks.hpp"
#include "sniper_start.hpp"

namespace longshot {

namespace {
// Moves the player from the splash screen to the role selection and from there into a battle. A
// runner battle starts at once, while a sniper battle needs a recorded run first:
// DownloadRandomRun posts the request and its reply handler passes the run to StartSniperBattle.
// The runs screen calls StartSniperBattle too, with the run picked there, so both ways share the
// same steps. Screen and role changes go through shared managers, and a change whose manager does
// not exist is skipped.
void setScreen(GameScreen screen) {
  if (ScreenManager* m = ScreenManager::instance.get()) m->SetScreen(screen);
}
void setRole(PlayerMode mode) {
  if (GameManager* gm = GameManager::Instance()) gm->playMode = mode;
}
}  // namespace

// --- SplashScreen ----------------------------------------------------------------------------

void SplashScreen::StartLogin() {
  ScreenManager::ShowGadgets({Gadget::None});
}

void SplashScreen::OnBtnLogin() {
  setScreen(GameScreen::SelectRoleScreen);
}

// --- SelectRoleScreen ------------------------------------------------------------------------

void SelectRoleScreen::OnActive() {
  ScreenBase::OnActive();
  ScreenManager::ShowGadgets({Gadget::BotPanel, Gadget::TopPanel});
}

void SelectRoleScreen::OnSelectRunner() {
  ls::scenes::load(kLevelScene);
  setScreen(GameScreen::RunnerScreen);
  setRole(PlayerMode::Runner);
  AnalyticsManager::LogEvent("play_runner");
}

void SelectRoleScreen::OnSelectSnipper() {
  // Level, screen and role stay untouched here; they change in StartSniperBattle once a reply with
  // a run is in, so a failed request leaves the player on this screen.
  detail::DownloadRandomRun();
}

void SelectRoleScreen::OnShowRuns() {
  setScreen(GameScreen::RunsScreen);
}

// --- starting a sniper battle ----------------------------------------------------------------

void detail::StartSniperBattle(std::optional<std::string> run) {
  // Stored before the level load is asked for, so the run is already in place when the level comes
  // up. An empty optional is stored as well and replaces the run of an earlier battle.
  if (GameManager* gm = GameManager::Instance()) gm->dataRunner = std::move(run);
  ls::scenes::load(SelectRoleScreen::kLevelScene);
  // Without a screen manager only the screen change is skipped; the role is still set and the
  // event still logged.
  if (ScreenManager* m = ScreenManager::instance.get()) {
    // The runs screen is a step on the way, not a place to come back to from a battle.
    if (m->CurrentScreen() == GameScreen::RunsScreen)
      m->setScreenInternal(GameScreen::SniperScreen);
    else
      m->SetScreen(GameScreen::SniperScreen);
  }
  setRole(PlayerMode::Sniper);
  AnalyticsManager::LogEvent("play_sniper");
}

void detail::DownloadRandomRun() {
  HTTP* http = HTTP::Instance();
  if (!http) return;
  RequestBase request;
  http->UpdateRequestBaseData(request);
  // No failure handler is given, so nothing here reacts to an error; the loading popup and the
  // retry are left to the request pipeline.
  http->SendRequest(
      "GetDataRunner", ls::json::toText(request),
      [](const std::string& response) {
        auto reply = ls::json::fromText<GetDataDataRunnerResponse>(response);
        if (!reply.ok() || !reply.record) {
          // The pipeline read this text as a reply record already; a reply that is not one of
          // its kind fails here like any reply the pipeline cannot read.
          throw std::runtime_error("the reply to GetDataRunner is not a run: " +
                                   (reply.ok() ? std::string("null") : reply.error));
        }
        StartSniperBattle(reply.record->data);
      },
      nullptr, true, "Loading...", true);
}

void SelectRoleScreen::OnReward() {
  PopupSystemNotify::Create(kComingSoon, PopupSystemNotify::NotifyColor::White, 4.0f);
}
void SelectRoleScreen::OnAchiement() {
  PopupSystemNotify::Create(kComingSoon, PopupSystemNotify::NotifyColor::White, 4.0f);
}
void SelectRoleScreen::OnQuest() {
  PopupSystemNotify::Create(kComingSoon, PopupSystemNotify::NotifyColor::White, 4.0f);
}

// --- registration ----------------------------------------------------------------------------

void registerAppScreens() {
  // The strings are the keys under which components and methods are looked up. They must keep
  // their exact spelling, "OnSelectSnipper" and "OnAchiement" included, even if the C++ names
  // change.
  ls::registerComponent<SplashScreen>("SplashScreen");
  ls::ui::registerMethod<SplashScreen>("OnBtnLogin", &SplashScreen::OnBtnLogin);
  ls::ui::registerMethod<SplashScreen>("StartLogin", &SplashScreen::StartLogin);
  ls::registerComponent<SelectRoleScreen>("SelectRoleScreen");
  ls::ui::registerMethod<SelectRoleScreen>("OnSelectRunner", &SelectRoleScreen::OnSelectRunner);
  ls::ui::registerMethod<SelectRoleScreen>("OnSelectSnipper", &SelectRoleScreen::OnSelectSnipper);
  ls::ui::registerMethod<SelectRoleScreen>("OnShowRuns", &SelectRoleScreen::OnShowRuns);
  ls::ui::registerMethod<SelectRoleScreen>("OnReward", &SelectRoleScreen::OnReward);
  ls::ui::registerMethod<SelectRoleScreen>("OnAchiement", &SelectRoleScreen::OnAchiement);
  ls::ui::registerMethod<SelectRoleScreen>("OnQuest", &SelectRoleScreen::OnQuest);
  // Registered along with the others because OnShowRuns switches to that screen.
  registerRunsScreen();
}

}  // namespace longshot
