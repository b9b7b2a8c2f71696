#pragma once
// The browser as the runtime's platform (the emscripten build only).
//
// A page's program must return from main() to the browser, which then calls it back: a frame
// per animation frame (no Asyncify, no blocking loop), the data folder's contents once
// IndexedDB has handed them over, a finished fetch. Everything here is called on the page's
// one thread.
#include <functional>
#include <string>

#include "ls/engine/runtime.hpp"

namespace ls::web {

/// Mounts an IndexedDB-backed folder at `path` (made if missing), fills it with what earlier
/// visits kept, then calls `ready` (also when IndexedDB is unavailable: the folder then lasts
/// as long as the page). What is written there later (a file written, closed, renamed or
/// removed) is saved back within a quarter of a second, and when the page is hidden.
void mountPersistentFolder(const std::string& path, std::function<void()> ready);

/// Runs `runtime` one frame per animation frame of the browser from now on, each with the real
/// time since the last (the runtime caps long ones); after a frame that requested quit, the
/// frames stop and `quit` runs. Returns at once.
void runFrames(Runtime& runtime, std::function<void()> quit);

/// The base address of the game server that served the page: the page's origin and the path
/// above its "play/" folder ("https://host/base/" for "https://host/base/play/").
std::string pageServerURL();

/// Milliseconds since the page began to load (the browser's navigation start).
double pageMilliseconds();

/// Means over the last frames of runFrames (up to 120): the runtime's work in a frame, and the
/// time from one frame to the next, in milliseconds.
struct FrameTimes {
  double workMs = 0;
  double intervalMs = 0;
  int frames = 0;
};
FrameTimes frameTimes();

}  // namespace ls::web
