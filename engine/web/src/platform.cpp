// Frames, the persistent folder and the page's address on emscripten.
#include "ls/web/platform.hpp"

#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <memory>

#include "ls/core/log.hpp"

// The persistent folder: IDBFS mounted, then one sync from IndexedDB into memory. Saving back is
// the page script's (platform.js): it watches the file system's writes.
EM_JS(void, ls_web_mount, (const char* path, void* ctx), {
  const dir = UTF8ToString(path);
  try {
    FS.mkdirTree(dir);
    FS.mount(IDBFS, {}, dir);
  } catch (e) {
    console.warn("data folder: cannot mount IndexedDB at " + dir + ": " + e);
    _ls_web_mounted(ctx, 0);
    return;
  }
  Module["lsPersist"].watch(dir);
  FS.syncfs(
      true, function(err) {
        if (err)
          console.warn("data folder: IndexedDB could not be read (" + err +
                       "); this visit's data is not kept");
        _ls_web_mounted(ctx, err ? 0 : 1);
      });
});

EM_JS(char*, ls_web_page_server, (), {
  const here = new URL(".", window.location.href);
  let path = here.pathname;
  const at = path.lastIndexOf("/play/");
  if (at >= 0) path = path.substring(0, at + 1);
  const url = here.origin + path;
  const size = lengthBytesUTF8(url) + 1;
  const out = _malloc(size);
  stringToUTF8(url, out, size);
  return out;
});

namespace {

struct Mount {
  std::function<void()> ready;
};

struct Frames {
  ls::Runtime* runtime;
  std::function<void()> quit;
  double last = 0;
  bool first = true;
};

// The last frames' figures, for the page's status: the runtime's work in a frame (main thread,
// drawing commands issued), and the time from one frame to the next (what a player sees).
struct FrameFigures {
  static constexpr int kWindow = 120;
  double work[kWindow] = {};
  double interval[kWindow] = {};
  int count = 0;
  void add(double w, double i) {
    work[count % kWindow] = w;
    interval[count % kWindow] = i;
    ++count;
  }
  static double mean(const double* v, int n) {
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += v[k];
    return n ? sum / n : 0;
  }
} gFigures;

/// The browser's back presses since the last frame become the back key, as a phone's back
/// button reaches SDL on Android.
void backPresses() {
  int n = EM_ASM_INT({
    const n = Module["lsBackPresses"] | 0;
    Module["lsBackPresses"] = 0;
    return n;
  });
  for (; n > 0; --n) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_AC_BACK;
    e.key.keysym.scancode = SDL_SCANCODE_AC_BACK;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    SDL_PushEvent(&e);
  }
}

void frame(void* arg) {
  auto* f = static_cast<Frames*>(arg);
  backPresses();
  const double now = emscripten_get_now();
  const float dt = f->first ? 1.0f / 60.0f : float((now - f->last) / 1000.0);
  const bool first = f->first;
  f->first = false;
  f->last = now;
  f->runtime->frame(dt > 0 ? dt : 1.0f / 60.0f);
  if (!first) gFigures.add(emscripten_get_now() - now, double(dt) * 1000.0);
  if (f->runtime->quitRequested()) {
    emscripten_cancel_main_loop();
    std::unique_ptr<Frames> done(f);
    if (done->quit) done->quit();
  }
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void ls_web_mounted(void* ctx, int kept) {
  std::unique_ptr<Mount> m(static_cast<Mount*>(ctx));
  if (kept) ls::log::info("data folder: kept in IndexedDB");
  m->ready();
}

namespace ls::web {

void mountPersistentFolder(const std::string& path, std::function<void()> ready) {
  auto* m = new Mount{std::move(ready)};
  ls_web_mount(path.c_str(), m);
}

void runFrames(Runtime& runtime, std::function<void()> quit) {
  auto* f = new Frames{&runtime, std::move(quit)};
  // 0 frames a second: the browser's animation frames set the pace (vsync, paused when hidden).
  emscripten_set_main_loop_arg(frame, f, 0, false);
}

std::string pageServerURL() {
  char* raw = ls_web_page_server();
  std::string url(raw);
  free(raw);
  return url;
}

double pageMilliseconds() {
  return emscripten_get_now();
}

FrameTimes frameTimes() {
  const int n = std::min(gFigures.count, FrameFigures::kWindow);
  return {FrameFigures::mean(gFigures.work, n), FrameFigures::mean(gFigures.interval, n), n};
}

}  // namespace ls::web
