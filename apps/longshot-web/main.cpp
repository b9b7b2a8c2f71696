// The game in a browser page: the window run of the desktop game, with the page as its window.
//
// main() mounts the data folder (IndexedDB) and returns to the browser; once the folder's kept
// files are back, the game starts as the desktop game starts in a window (the runtime, the
// game's modules and components, the server settings, the analytics sinks, Splash and its role
// selection) and runs one frame per animation frame. The game server is the one that served
// the page; content comes with the page in its preloaded package at /content.
//
// Sections: the page's game, status for the page, verification battles, main.
#include <emscripten.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ls/app/analytics_manager.hpp"
#include "ls/app/analytics_sinks.hpp"
#include "ls/app/game_manager.hpp"
#include "ls/app/run_outbox.hpp"
#include "ls/app/screens.hpp"
#include "ls/app/settings.hpp"
#include "ls/battle/battle.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/bots/battle_run.hpp"
#include "ls/client/http.hpp"
#include "ls/core/json.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/render/material.hpp"
#include "ls/render/window.hpp"
#include "ls/ui/ui.hpp"
#include "ls/ui_lists/ui_lists.hpp"
#include "ls/web/platform.hpp"

namespace {

constexpr const char* kContent = "/content";
constexpr const char* kData = "/data";

// --- the page's game -------------------------------------------------------------------------

/// Everything the game's frames use; it lives as long as the page.
struct PageGame {
  std::unique_ptr<ls::Runtime> runtime;
  std::unique_ptr<ls::render::Display> display;
  std::unique_ptr<ls::view::Attachment> view;
  std::shared_ptr<ls::app::EventUploader> uploader;
  bool announced = false;
};
PageGame* gGame = nullptr;

/// The canvas's size in CSS pixels, as the page laid it out (the whole screen): the window's size
/// in points; SDL gives its drawing buffer the device's pixels (CSS pixels × pixel ratio).
void canvasSize(int& w, int& h) {
  w = EM_ASM_INT({ return Module["canvas"] ? Module["canvas"].clientWidth : 1280; });
  h = EM_ASM_INT({ return Module["canvas"] ? Module["canvas"].clientHeight : 720; });
  if (w < 16 || h < 16) {
    w = 1280;
    h = 720;
  }
}

void setUpShell(PageGame& g) {
  ls::app::ServerSettings& settings = ls::app::serverSettings();
  settings.url = ls::web::pageServerURL();
  settings.urlSource = "the page's address";
  // A browser cannot start a server: the page's own is the only one (no local server).
  settings.localServer = nullptr;

  const std::string folder = std::string(kData) + "/analytics";
  const std::string session = ls::app::newSessionId();
  ls::app::EventUploaderOptions uo;
  uo.folder = folder;
  uo.session = session;
  uo.serverURL = [] {
    const longshot::GameManager* gm = longshot::GameManager::Instance();
    return gm ? gm->ServerURL : std::string();
  };
  uo.fillRequest = [](longshot::RequestBase& r) {
    if (longshot::HTTP* http = longshot::HTTP::Instance()) http->UpdateRequestBaseData(r);
  };
  g.uploader = std::make_shared<ls::app::EventUploader>(std::move(uo));
  ls::app::EventUploader::attach(*g.runtime, g.uploader);
  longshot::AnalyticsManager::SetServices(g.uploader,
                                          std::make_shared<ls::app::AppEventLog>(folder, session));
}

void startGame() {
  auto* g = new PageGame;
  gGame = g;
  ls::RuntimeOptions ro;
  ro.contentDir = kContent;
  ro.dataDir = kData;
  g->runtime = std::make_unique<ls::Runtime>(ro);
  ls::view::installModules(*g->runtime, ls::view::Audio::Device);
  longshot::registerUiComponents();
  longshot::registerAppComponents();
  longshot::registerBattleComponents();
  longshot::registerListComponents();
  ls::random::initState(1);

  int w = 0, h = 0;
  canvasSize(w, h);
  ls::screen::setDeviceSize(w, h);
  ls::render::WindowOptions wo;
  wo.width = w;
  wo.height = h;
  std::string error;
  g->display = ls::render::Display::open(*g->runtime, wo, error);
  if (!g->display) {
    std::fprintf(stderr, "longshot: no WebGL2 picture: %s\n", error.c_str());
    EM_ASM(
        {
          if (Module["lsFailed"]) Module["lsFailed"](UTF8ToString($0));
        },
        error.c_str());
    return;
  }
  // The drawing tier as on the desktop: the settings file's "quality", else automatic from the
  // tier an earlier visit kept. A phone's GPU works apart from the page's thread, so the
  // governor judges it by frames that come late against the 30 fps the game paces to.
  std::vector<std::string> settingErrors;
  const std::string quality =
      ls::app::readQualitySetting(std::string(kData) + "/settings.json", settingErrors).value_or("");
  for (const std::string& e : settingErrors) std::fprintf(stderr, "longshot: settings: %s\n", e.c_str());
  if (auto q = ls::render::parseQuality(quality)) {
    g->display->quality().fix(*q);
  } else {
    g->display->quality().automatic(quality == "auto");
  }
  std::printf("longshot: page %dx%d, %s, quality %s%s\n", w, h, g->display->window().glVersion().c_str(),
              g->display->quality().isAutomatic() ? "automatic from " : "",
              ls::render::qualityName(g->display->quality().quality()));
  g->view = ls::view::attach(g->display->renderer());
  setUpShell(*g);

  ls::render::Display* shown = g->display.get();
  g->runtime->setDrawHook([g, shown] {
    shown->drawNow();
    if (g->announced || ls::scenes::activeName() != "Splash" ||
        !dynamic_cast<longshot::SelectRoleScreen*>(longshot::ScreenManager::GetCurrentScreen()))
      return;
    g->announced = true;
    // From the page's start: what a player waits, downloads included.
    std::printf("longshot: interactive after %.0f ms (the role selection shown)\n",
                ls::web::pageMilliseconds());
    std::fflush(stdout);
    EM_ASM({
      if (Module["lsInteractive"]) Module["lsInteractive"]();
    });
  });
  if (!ls::scenes::load("Splash")) {
    std::fprintf(stderr, "longshot: scene Splash not found in %s\n", kContent);
    return;
  }
  g->runtime->setTargetFrameRate(-1);
  ls::web::runFrames(*g->runtime, [] { std::printf("longshot: the page's game ended\n"); });
}

// --- status for the page -----------------------------------------------------------------------

std::string gStatus;

}  // namespace

/// What the game shows now, as JSON, for the browser test, the benchmark and a look from the
/// console: the scene, the screen, the camera's field of view, the player's runner body, the
/// pointer, the frame count and times ([work, interval] in ms), the drawing tier, the safe area and
/// screen size.
extern "C" EMSCRIPTEN_KEEPALIVE const char* longshot_status() {
  ls::json::Json j = ls::json::Json::object();
  j["scene"] = ls::scenes::activeName();
  const longshot::ScreenManager* screens = longshot::ScreenManager::instance.get();
  j["screen"] = screens ? std::string(longshot::ToString(screens->CurrentScreen())) : std::string();
  if (const ls::Camera* cam = ls::Camera::main()) j["fov"] = cam->fieldOfView;
  if (const longshot::BattleManager* battle = longshot::BattleManager::Instance())
    if (const ls::SceneObject* body = battle->RunnerPlayer.get()) {
      const ls::Vec3 p = body->position();
      j["body"] = {p.x, p.y, p.z};
    }
  j["frames"] = ls::Time::frameCount();
  const ls::web::FrameTimes times = ls::web::frameTimes();
  j["frameMs"] = {times.workMs, times.intervalMs};
  if (gGame && gGame->display) j["quality"] = ls::render::qualityName(gGame->display->quality().quality());
  j["pointer"] = {ls::input::pointerHeld(), ls::input::pointerPosition().x, ls::input::pointerPosition().y,
                  ls::input::touchCount()};
  j["safe"] = {ls::screen::safeArea().x, ls::screen::safeArea().y, ls::screen::safeArea().width,
               ls::screen::safeArea().height};
  j["size"] = {ls::screen::width(), ls::screen::height()};
  gStatus = ls::json::writeText(j);
  return gStatus.c_str();
}

// --- verification battles --------------------------------------------------------------------
//
// On "play/?verify" the game does not start: the page runs whole headless battles as the
// desktop's longshot-sim does (the runner bot recording, a run replayed), so that a test can
// hold the browser's ticks against the desktop's, and uploads a run through the game's own
// request client. Each battle runs to its end within the call.

namespace {

std::string gVerifyReply;

/// A verification battle makes a runtime of its own: never beside the game's or an upload's.
const char* busyReply() {
  gVerifyReply =
      R"json({"result":"","reason":"a runtime is running (the game, or an upload)","endTick":-1,"run":"","trace":""})json";
  return gVerifyReply.c_str();
}

const char* battleReply(const longshot::BattleOutcome& out) {
  ls::json::Json j = ls::json::Json::object();
  j["result"] = out.result;
  j["reason"] = out.reason;
  j["endTick"] = out.endTick;
  j["run"] = out.uploadedRun ? *out.uploadedRun : std::string();
  j["trace"] = longshot::TraceText(out.trace);
  gVerifyReply = ls::json::writeText(j);
  return gVerifyReply.c_str();
}

bool verifyPage() {
  return EM_ASM_INT({ return new URLSearchParams(window.location.search).has("verify") ? 1 : 0; }) != 0;
}

}  // namespace

/// A runner battle of the runner bot, as `longshot-sim record --seed N` plays it (with
/// `--no-sniper` when `sniper` is 0): {"result","reason","endTick","run","trace"}.
extern "C" EMSCRIPTEN_KEEPALIVE const char* longshot_record(int seed, int sniper) {
  if (ls::Runtime::exists()) return busyReply();
  longshot::BattleOptions o;
  o.role = longshot::PlayerMode::Runner;
  o.seed = uint64_t(seed);
  o.sniper = sniper != 0;
  o.contentDir = kContent;
  return battleReply(longshot::PlayBattle(o));
}

/// A sniper battle replaying `run` (nobody shoots), as `longshot-sim replay` plays it.
extern "C" EMSCRIPTEN_KEEPALIVE const char* longshot_replay(const char* run) {
  if (ls::Runtime::exists()) return busyReply();
  longshot::BattleOptions o;
  o.role = longshot::PlayerMode::Sniper;
  o.run = std::string(run);
  o.contentDir = kContent;
  return battleReply(longshot::PlayBattle(o));
}

/// Uploads `run` to the page's server as a finished runner battle does: through the game root's
/// outbox (the run on disk in /data/outbox first, then "SaveDataRunner"), on a runtime of its own
/// that runs until the outbox tells what became of it. Module.lsUploaded then holds "uploaded",
/// "saved" (it waits for a later try), "in memory" or "refused".
extern "C" EMSCRIPTEN_KEEPALIVE void longshot_upload(const char* run) {
  if (ls::Runtime::exists()) {
    EM_ASM({ Module["lsUploaded"] = "busy"; });
    return;
  }
  ls::RuntimeOptions ro;
  ro.contentDir = kContent;
  ro.dataDir = kData;
  auto* rt = new ls::Runtime(ro);
  longshot::InstallBattleModules(*rt);
  ls::SceneObject& root = ls::createObject("Game");
  longshot::GameManager& game = root.addComponent<longshot::GameManager>();
  game.SetServerURL(ls::web::pageServerURL());
  game.Outbox().Submit(run, [rt](ls::app::RunOutbox::Outcome outcome) {
    using O = ls::app::RunOutbox::Outcome;
    const char* name = outcome == O::Uploaded   ? "uploaded"
                       : outcome == O::Saved    ? "saved"
                       : outcome == O::InMemory ? "in memory"
                                                : "refused";
    EM_ASM({ Module["lsUploaded"] = UTF8ToString($0); }, name);
    rt->requestQuit();
  });
  ls::web::runFrames(*rt, [rt] { delete rt; });
}

// --- main ------------------------------------------------------------------------------------

int main() {
  if (verifyPage()) {
    std::printf("longshot: verification page\n");
    std::fflush(stdout);
    EM_ASM({
      if (Module["lsInteractive"]) Module["lsInteractive"]();
    });
    return 0;
  }
  ls::web::mountPersistentFolder(kData, startGame);
  return 0;
}
