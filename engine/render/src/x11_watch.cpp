// The window's X11 side: a destroyed window and a lost display connection.
#include "x11_watch.hpp"

// Our headers before Xlib's (through SDL_syswm.h), whose macros would rewrite their names.
#include "ls/core/log.hpp"
#include "ls/render/window.hpp"
// clang-format off
#include <SDL.h>
#include <SDL_syswm.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <dlfcn.h>
#endif

namespace ls::render {

namespace {

std::function<void()>& displayLostHandler() {
  static std::function<void()> handler;
  return handler;
}

#if defined(SDL_VIDEO_DRIVER_X11)
/// Xlib's fatal I/O error handler. It must not return: Xlib would end the process with status 1
/// at once, skipping the last words.
int onDisplayLost(::Display*) {
  static bool once = false;
  if (!once) {
    once = true;
    ls::log::warning("window: the connection to the display was lost; quitting");
    if (const auto& handler = displayLostHandler()) handler();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

using ErrorHandler = int (*)(::Display*, XErrorEvent*);
ErrorHandler previousErrorHandler = nullptr;
std::atomic<unsigned long> watchedWindow{0};
std::atomic<bool> gone{false};

/// Xlib's error handler. Requests about the game's window fail once another program destroyed
/// it (SDL's input and drawing calls still name it until the loop ends): the window is gone, the
/// game quits at its next input poll. Any other error goes where it went before (Xlib's default
/// prints it and exits).
int onXError(::Display* display, XErrorEvent* error) {
  const unsigned long window = watchedWindow.load();
  if (gone.load() || (window != 0 && error->resourceid == window)) {
    gone.store(true);
    return 0;
  }
  return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

/// Installs the handlers in the libX11 that SDL loaded for itself (looked up, not linked: a
/// machine without X11 does not need it).
void watchDisplayConnection() {
  static bool installed = false;
  if (installed) return;
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!x11) return;
  using IOHandler = int (*)(::Display*);
  using SetIOHandler = IOHandler (*)(IOHandler);
  using SetHandler = ErrorHandler (*)(ErrorHandler);
  auto setIO = reinterpret_cast<SetIOHandler>(::dlsym(x11, "XSetIOErrorHandler"));
  auto set = reinterpret_cast<SetHandler>(::dlsym(x11, "XSetErrorHandler"));
  if (setIO && set) {
    setIO(&onDisplayLost);
    previousErrorHandler = set(&onXError);
    installed = true;
  }
  ::dlclose(x11);  // SDL keeps its own reference
}
#endif

}  // namespace

void setDisplayLostHandler(std::function<void()> handler) {
  displayLostHandler() = std::move(handler);
}

namespace x11 {

unsigned long watchWindow(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  watchDisplayConnection();
  const auto id = static_cast<unsigned long>(info.info.x11.window);
  watchedWindow.store(id);
  gone.store(false);
  return id;
#else
  (void)window;
  return 0;
#endif
}

bool isDestroyNotify(const SDL_Event& e, unsigned long id) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return false;
  const XEvent& x = e.syswm.msg->msg.x11.event;
  return x.type == DestroyNotify && x.xdestroywindow.window == id;
#else
  (void)e;
  (void)id;
  return false;
#endif
}

bool windowGone(unsigned long id) {
#if defined(SDL_VIDEO_DRIVER_X11)
  return id != 0 && id == watchedWindow.load() && gone.load();
#else
  (void)id;
  return false;
#endif
}

void forget(unsigned long id, bool destroyed) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (id == 0 || watchedWindow.load() != id) return;
  // A window destroyed from outside: SDL's own destruction of it fails too, and is ignored. Else
  // its id may be handed to another window from now on.
  if (destroyed)
    gone.store(true);
  else if (!gone.load())
    watchedWindow.store(0);
#else
  (void)id;
  (void)destroyed;
#endif
}

}  // namespace x11

}  // namespace ls::render
