#pragma once
// The device around the game: screen size and safe area, orientations, the rendering
// resolution, application state (quit, frame rate, vsync, network reachability, cursor) and
// the active scene's render settings.
#include <cstdint>
#include <string>
#include <vector>

#include "ls/engine/math.hpp"
#include "ls/engine/scene.hpp"

namespace ls {

enum class Orientation : uint32_t {
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 4,
  LandscapeRight = 8,
};

namespace screen {
int width();
int height();
/// Safe area in pixels (bottom-left origin); the whole screen unless the backend says otherwise.
Rect safeArea();
/// Set by the window backend (or tests) when the device reports a size or a safe area.
void setDeviceSize(int width, int height);
void setSafeArea(Rect area);
/// Lowers the rendering resolution; the backend renders into a buffer of this size.
void setResolution(int width, int height, bool fullScreen);
bool fullScreen();
bool orientationAllowed(Orientation o);
void setOrientationAllowed(Orientation o, bool allowed);
}  // namespace screen

enum class Reachability { NotReachable = 0, ViaCarrier = 1, ViaLocalArea = 2 };
enum class CursorLock { None = 0, Locked = 1, Confined = 2 };

namespace application {
void quit();
bool quitRequested();
int targetFrameRate();
void setTargetFrameRate(int fps);
bool vsync();
void setVsync(bool on);
Reachability internetReachability();
/// Backends and tests set what the device reports.
void setInternetReachability(Reachability r);
CursorLock cursorLock();
void setCursorLock(CursorLock lock);
bool cursorVisible();
void setCursorVisible(bool visible);
}  // namespace application

namespace render_settings {
/// The active scene's light-map table and mode (empty with no scene).
std::vector<LightmapEntry> lightmaps();
void setLightmaps(std::vector<LightmapEntry> table);
LightmapMode lightmapMode();
void setLightmapMode(LightmapMode mode);
}  // namespace render_settings

}  // namespace ls
