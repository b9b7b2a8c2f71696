/*
 * Free functions through which game code reads and changes display, application and lightmap
 * settings. Display, reachability and cursor values sit in the runtime's one ScreenState, so a
 * setter here only records a value for later getters. Quit, frame rate and vsync calls are
 * forwarded to the Runtime, while lightmap calls act on whichever scene is active at that moment.
 */
#include "ls/engine/screen.hpp"

#include "runtime_impl.hpp"

namespace ls {

namespace screen {
namespace {
ScreenState& st() {
  return RuntimeAccess::impl().screen;
}
}  // namespace
int width() {
  return st().width;
}
int height() {
  return st().height;
}
Rect safeArea() {
  auto& s = st();
  // Until setSafeArea is called, the stored rectangle is ignored and the area follows the current
  // size: after setDeviceSize(800, 600) it is {0, 0, 800, 600}. Once set, the area no longer
  // changes with the size.
  return s.safeAreaSet ? s.safeArea : Rect{0, 0, float(s.width), float(s.height)};
}
void setDeviceSize(int w, int h) {
  st().width = w;
  st().height = h;
}
void setSafeArea(Rect area) {
  st().safeArea = area;
  st().safeAreaSet = true;
}
void setResolution(int w, int h, bool fullScreen) {
  // Headless and desktop builds render at the requested size; a window backend scales it.
  st().width = w;
  st().height = h;
  st().fullScreen = fullScreen;
}
bool fullScreen() {
  return st().fullScreen;
}
bool orientationAllowed(Orientation o) {
  // Orientations are bits of one mask; any shared bit converts to true.
  return st().allowedOrientations & static_cast<uint32_t>(o);
}
void setOrientationAllowed(Orientation o, bool allowed) {
  if (allowed) {
    st().allowedOrientations |= static_cast<uint32_t>(o);
  } else {
    // Clears just the given bits: from a mask of 0xf, removing 0x2 leaves 0xd.
    st().allowedOrientations &= ~static_cast<uint32_t>(o);
  }
}
}  // namespace screen

namespace application {
void quit() {
  Runtime::get().requestQuit();
}
bool quitRequested() {
  return Runtime::get().quitRequested();
}
int targetFrameRate() {
  return Runtime::get().targetFrameRate();
}
void setTargetFrameRate(int fps) {
  Runtime::get().setTargetFrameRate(fps);
}
bool vsync() {
  return Runtime::get().vsync();
}
void setVsync(bool on) {
  Runtime::get().setVsync(on);
}
Reachability internetReachability() {
  return RuntimeAccess::impl().screen.reachability;
}
void setInternetReachability(Reachability r) {
  RuntimeAccess::impl().screen.reachability = r;
}
CursorLock cursorLock() {
  return RuntimeAccess::impl().screen.cursorLock;
}
void setCursorLock(CursorLock lock) {
  RuntimeAccess::impl().screen.cursorLock = lock;
}
bool cursorVisible() {
  return RuntimeAccess::impl().screen.cursorVisible;
}
void setCursorVisible(bool visible) {
  RuntimeAccess::impl().screen.cursorVisible = visible;
}
}  // namespace application

namespace render_settings {
std::vector<LightmapEntry> lightmaps() {
  Scene* s = scenes::active();
  // Returns a copy, so edits to it reach the scene only through setLightmaps.
  return s ? s->lightmaps : std::vector<LightmapEntry>{};
}
void setLightmaps(std::vector<LightmapEntry> table) {
  // With no active scene the table is dropped, not kept for the next one.
  if (Scene* s = scenes::active()) s->lightmaps = std::move(table);
}
LightmapMode lightmapMode() {
  Scene* s = scenes::active();
  return s ? s->lightmapMode : LightmapMode::NonDirectional;
}
void setLightmapMode(LightmapMode mode) {
  if (Scene* s = scenes::active()) s->lightmapMode = mode;
}
}  // namespace render_settings

}  // namespace ls
