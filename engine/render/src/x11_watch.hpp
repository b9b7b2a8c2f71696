#pragma once
// The window's X11 side, kept apart because Xlib's headers define macros (None, Bool, Status)
// that clash with ordinary names: noticing that another program destroyed the window, and
// ending cleanly when the connection to the display is lost. Without X11 (another video driver,
// a build without it) every call does nothing.
union SDL_Event;
struct SDL_Window;

namespace ls::render::x11 {

/// For a window on X11: turns on SDL's raw window-system events, installs the handler of a lost
/// display connection (setDisplayLostHandler) and returns the X window id; 0 elsewhere.
unsigned long watchWindow(SDL_Window* window);

/// Whether `event` (an SDL_SYSWMEVENT) says that the X window `id` was destroyed.
bool isDestroyNotify(const SDL_Event& event, unsigned long id);

/// Whether requests about the X window `id` failed because it no longer exists.
bool windowGone(unsigned long id);

/// The window `id` is being closed by the game: it is no longer watched, unless it was
/// `destroyed` by another program (then the errors of closing it are ignored too).
void forget(unsigned long id, bool destroyed);

}  // namespace ls::render::x11
