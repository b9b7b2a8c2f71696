// The battle manager: role set-up, the per-step order, the end of the battle and shot effects.
//
// Sections: instance and role, per-step behaviours, creation, steps and frames, end of battle,
// effects.
#include "ls/battle/battle_manager.hpp"

#include <algorithm>

#include "ls/app/analytics_manager.hpp"
#include "ls/app/run_outbox.hpp"
#include "ls/battle/ai_sniper.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/runner_replay.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/client/http.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/ui/popup_ket_qua.hpp"
#include "ls/ui/popup_system_notify.hpp"
#include "ls/ui/screen_manager.hpp"
#include "ls/uikit/localization.hpp"
#include "ls/uikit/tween.hpp"
#include "ls/util/utils.hpp"

namespace longshot {

namespace {
/// The run a sniper battle plays when the downloaded one is missing or unreadable.
constexpr const char* kBundledRun = "Runs/SeedRun";
constexpr const char* kBundledRunNotice = "No stored run could be read: you are hunting a practice run.";

// A function-local static is built on first use, so no start-up order matters. The list belongs to
// no single manager, and its entries can go dead, so users test them.
std::vector<ls::Ref<RunnerReplay>>& replays() {
  static std::vector<ls::Ref<RunnerReplay>> list;
  return list;
}
std::vector<ls::Ref<AISniper>>& snipers() {
  static std::vector<ls::Ref<AISniper>> list;
  return list;
}

// Drops dead references, then appends the item unless it is already listed; a repeated Enlist thus
// does not make a behaviour step twice in one physics step.
template <class T>
void addOnce(std::vector<ls::Ref<T>>& list, T& item) {
  std::erase_if(list, [](const ls::Ref<T>& r) { return !r; });
  for (auto& r : list)
    if (r.get() == &item) return;
  list.emplace_back(&item);
}

void setActive(const ls::Ref<ls::SceneObject>& object, bool active) {
  if (ls::SceneObject* o = object.get()) o->setActive(active);
}

// Gives the pointer back so that the player can use the result popup; without a rig or a Sniper on
// it nothing happens.
void releaseSniperCursor(const ls::Ref<ls::SceneObject>& sniperPlayer) {
  if (ls::SceneObject* rig = sniperPlayer.get())
    if (auto* sniper = rig->getComponent<Sniper>()) sniper->lookControl.releaseCursorLock();
}

/// A copy of an effect template at the scene root; nullptr (one log line) when it is missing.
ls::SceneObject* spawnEffect(std::string_view path, ls::Vec3 position) {
  auto tpl = ls::resources::load<ls::Template>(path);
  if (!tpl) {
    ls::log::warning("battle: no effect template " + std::string(path));
    return nullptr;
  }
  return &ls::instantiate(tpl->root(), position, tpl->root().localRotation());
}
}  // namespace

// --- instance and role -----------------------------------------------------------------------

BattleManager* BattleManager::Instance() {
  return instance_.get();
}

PlayerMode BattleManager::Role() {
  const GameManager* gm = GameManager::Instance();
  // Without a game manager the battle falls back to the Runner role.
  return gm ? gm->playMode : PlayerMode::Runner;
}

ls::ui::Signal<const std::string&>& BattleManager::ResultShown() {
  static ls::ui::Signal<const std::string&> signal;
  return signal;
}

void BattleManager::ShowResult(const std::string& text) {
  ls::log::info("battle result: " + text);
  PopupKetQua::Create(text, {});
  if (BattleManager* bm = Instance()) {
    const ResultView view = bm->ReportView();
    if (!view.cause.empty()) ls::log::info("battle result: " + view.cause);
    PopupKetQua::ShowReport(view);
  }
  ResultShown().emit(text);
}

void BattleManager::ShowNotice(const std::string& text) {
  ls::log::info("battle notice: " + text);
  PopupSystemNotify::Create(text, PopupSystemNotify::NotifyColor::White, 4.0f);
}

// --- per-step behaviours ---------------------------------------------------------------------

void BattleManager::Enlist(RunnerReplay& replay) {
  addOnce(replays(), replay);
}
void BattleManager::Enlist(AISniper& sniper) {
  addOnce(snipers(), sniper);
}
// Taking the base type lets one function serve both lists: the address is compared in each, and
// dead references are swept out on the way.
void BattleManager::Delist(const ls::Component& behaviour) {
  std::erase_if(replays(), [&](const ls::Ref<RunnerReplay>& r) { return !r || r.get() == &behaviour; });
  std::erase_if(snipers(), [&](const ls::Ref<AISniper>& r) { return !r || r.get() == &behaviour; });
}

// --- creation --------------------------------------------------------------------------------

void BattleManager::onCreate() {
  instance_ = ls::Ref<BattleManager>(this);
  tickNumber_ = 0;
  startedAt_ = ls::Time::time();
  report_ = {};
  switch (Role()) {
    case PlayerMode::Sniper:
      StartSniperRole();
      break;
    case PlayerMode::Runner:
      StartRunnerRole();
      break;
  }
}

void BattleManager::StartSniperRole() {
  setActive(RunnerCamera, false);
  // The decoys come to life before the replayed body, so that the body is the one created last.
  setActive(AIRunners, true);
  setActive(RunnerPlayer, true);
  if (ls::SceneObject* body = RunnerPlayer.get()) {
    // A RunnerReplay already on the body is reused, and one is added only when it is missing.
    auto* replay = body->getComponent<RunnerReplay>();
    if (!replay) replay = &body->addComponent<RunnerReplay>();
    replay->DATA_REPLAY = DownloadedRun();
  }
  setActive(SniperPlayer, true);
  setActive(SniperAI, false);
}

void BattleManager::StartRunnerRole() {
  setActive(RunnerCamera, true);
  setActive(AIRunners, false);
  setActive(RunnerPlayer, true);
  setActive(SniperPlayer, false);
  const GameManager* gm = GameManager::Instance();
  setActive(SniperAI, !(gm && gm->withoutSniper));
}

ReplayData BattleManager::DownloadedRun() {
  const GameManager* gm = GameManager::Instance();
  std::string why = "no run was downloaded";
  if (gm && gm->dataRunner) {
    auto read = ReadReplayText(*gm->dataRunner);
    if (!read.ok())
      why = "the downloaded run cannot be read (" + read.error + ")";
    else if (!read.record)
      why = "the downloaded run is null";
    else if (read.record->frames.empty())
      why = "the downloaded run has no frames";
    else
      return std::move(*read.record);
  }
  // A player who chose to hunt wants a battle: the bundled run stands in, with a notice. The
  // notice waits for the level's first frame: while the level loads, the popups of the scene
  // that goes are still the ones found.
  ls::log::warning("battle: " + why + "; playing the bundled run");
  longshot::Utils::DoActionWaitFrame(*this, [] { ShowNotice(kBundledRunNotice); }, 1);
  if (auto text = ls::resources::load<ls::TextAsset>(kBundledRun)) {
    auto read = ReadReplayText(text->text());
    if (read.ok() && read.record) return std::move(*read.record);
  }
  ls::log::error("battle: the bundled run is missing or unreadable");
  return {};
}

// --- steps and frames ------------------------------------------------------------------------

void BattleManager::onPhysicsStep() {
  // Copies: a behaviour may end the battle or enlist another one while it steps.
  auto stepReplays = replays();
  for (auto& r : stepReplays)
    if (RunnerReplay* replay = r.get(); replay && replay->isActiveAndEnabled()) replay->FixedStep();
  auto stepSnipers = snipers();
  for (auto& s : stepSnipers)
    if (AISniper* sniper = s.get(); sniper && sniper->isActiveAndEnabled()) sniper->FixedStep();
  // The way the body goes, for the result's plan: every half second of the battle.
  constexpr int32_t kRouteEvery = 25;
  if (!gameOver_ && tickNumber_ % kRouteEvery == 0)
    if (ls::SceneObject* body = RunnerPlayer.get(); body && body->activeInHierarchy())
      report_.route.push_back(body->position());
  ++tickNumber_;
}

void BattleManager::onFrame() {
  if (clearCacheAnhRunner) ls::prefs::setString("RecordRunner", "[]");
}

// --- end of battle ---------------------------------------------------------------------------

void BattleManager::NoteEnd(BattleEnd end, ls::Vec3 at) {
  if (report_.end != BattleEnd::None) return;
  report_.end = end;
  report_.seconds = ls::Time::time() - startedAt_;
  report_.endAt = at;
  if (ls::SceneObject* body = RunnerPlayer.get(); body && body->activeInHierarchy()) {
    report_.bodyAt = body->position();
    report_.route.push_back(body->position());
  }
}

void BattleManager::GameOver(bool saveAnhRunner) {
  gameOver_ = true;
  // A body still running when time runs out, or a replay's walk-off, would carry on behind the
  // result. Stopped after gameOver_ is set, the stop is not recorded.
  if (ls::SceneObject* o = RunnerPlayer.get())
    if (auto* body = o->getComponent<BaseRunner>()) {
      if (auto* agent = body->navAgent.get()) agent->resetPath();
      body->SetState_Idle();
    }
  if (Role() != PlayerMode::Runner || !saveAnhRunner) return;
  GameManager* gm = GameManager::Instance();
  if (gm && gm->withoutSniper) {
    PopupKetQua::SetDetail(ls::ui::localization::get("RUN_PRACTICE_NOT_UPLOADED"));
    return;
  }
  uploadedRun_ = ToReplayText(replayData);
  if (!gm) {
    HTTP::SaveDataRunner(*uploadedRun_);
    return;
  }
  // The run goes through the outbox: it is on disk before it travels, and the result says
  // what became of it.
  PopupKetQua::SetDetail(ls::ui::localization::get("RUN_UPLOADING"));
  gm->Outbox().Submit(*uploadedRun_, [](ls::app::RunOutbox::Outcome outcome) {
    PopupKetQua::SetDetail(ls::app::RunOutbox::OutcomeText(outcome));
  });
}

void BattleManager::LeaveBattle() {
  if (gameOver_) return;
  const bool sniper = Role() == PlayerMode::Sniper;
  ls::log::info(std::string("battle: the player leaves the ") + (sniper ? "sniper" : "runner") +
                " battle; it counts as lost");
  NoteEnd(BattleEnd::Left, RunnerPlayer ? RunnerPlayer->position() : ls::Vec3{});
  GameOver(false);
  AnalyticsManager::LogEvent(sniper ? "lose_sniper" : "lose_runner");
  releaseSniperCursor(SniperPlayer);
  ls::scenes::load("Splash");
  if (ScreenManager* m = ScreenManager::instance.get()) m->SetScreen(GameScreen::SelectRoleScreen);
}

// Shows the result of a runner's death after TIME_STAY_FIRE_HIT, leaving time for the hit to be
// seen. The same death is a defeat for the runner and a victory for the sniper.
void BattleManager::ShowKetQuaRunnerDead() {
  longshot::Utils::DoAction(
      *this,
      [this] {
        std::string text = "DEFEAT";
        if (Role() == PlayerMode::Sniper) {
          releaseSniperCursor(SniperPlayer);
          text = "VICTORY";
        }
        ShowResult(text);
      },
      TIME_STAY_FIRE_HIT, false);
}

// --- effects ---------------------------------------------------------------------------------

void BattleManager::ShootTrail(ls::Vec3 from, ls::Vec3 tar) {
  ls::SceneObject* beam = spawnEffect("Prefabs/FX_LazerBeam_01", from);
  if (!beam) return;
  beam->lookAt(tar);
  const ls::Vec3 along = tar - from;
  // The beam flies 5 units past the aim point: with a target 20 units away it ends 25 units from
  // the start.
  const ls::Vec3 end = from + along.normalized() * (along.magnitude() + 5.f);
  auto* tween = beam->getComponent<ls::ui::TweenPosition>();
  if (!tween) tween = &beam->addComponent<ls::ui::TweenPosition>();
  // The template may bring its own tween, so the settings are written out in full; world space
  // matches the two end points.
  tween->worldSpace = true;
  tween->style = ls::ui::TweenStyle::Once;
  tween->duration = 0.5f;
  tween->delay = 0;
  tween->from = beam->position();
  tween->to = end;
  // The callback holds a reference instead of the raw pointer, because the beam may be gone before
  // the tween finishes.
  ls::Ref<ls::SceneObject> doomed(beam);
  tween->setOnFinished([doomed] {
    if (ls::SceneObject* o = doomed.get()) ls::destroy(*o);
  });
  // Rewound first, so that a tween that came with the template starts from the new start point.
  tween->resetToBeginning();
  tween->playForward();
}

void BattleManager::MuzzleFlash(ls::Vec3 from, ls::Vec3 tar) {
  ls::SceneObject* flash = spawnEffect("Prefabs/FX_MuzzleFlash_01", from);
  // Two points that nearly coincide give no usable direction, so the flash then keeps the
  // template's rotation.
  if (flash && (tar - from).magnitude() > 1e-4f) flash->lookAt(tar);
}

// The 0.5 second delay equals the trail's flight time in ShootTrail, so the stone burst appears as
// the trail ends.
void BattleManager::PlayImpactGround(ls::Vec3 hitpoint) {
  longshot::Utils::DoAction(
      *this, [hitpoint] { spawnEffect("Prefabs/FX_Impact_Stone_01", hitpoint); }, 0.5f, false);
}

// Blood follows almost at once, after 0.05 seconds, without waiting for the trail.
void BattleManager::PlayImpactBlood(ls::Vec3 hitpoint) {
  longshot::Utils::DoAction(
      *this, [hitpoint] { spawnEffect("Prefabs/FX_BloodSplat_01", hitpoint); }, 0.05f, false);
}

}  // namespace longshot
