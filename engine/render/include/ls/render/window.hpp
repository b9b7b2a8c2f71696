#pragma once
// The platform side: an SDL window with an OpenGL ES 3.0 context (desktop GL 3.3 when the
// driver has no ES), SDL input into the runtime, and Display, which ties window, renderer and
// input to a Runtime.
//
// The window keeps a fixed landscape aspect: the game picture is the largest rectangle of that
// aspect inside the window, centred, with black bars around it; the screen size the game sees
// (ls::screen) is that rectangle. Headless runs use SDL's offscreen video driver, which draws
// through EGL without any display; everything else is the same.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ls/engine/input.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/render/material.hpp"
#include "ls/render/quality.hpp"
#include "ls/render/renderer.hpp"

struct SDL_Window;
union SDL_Event;

namespace ls::render {

struct WindowOptions {
  int width = 1280;
  int height = 720;
  std::string title = "Longshot";
  /// Offscreen: SDL's offscreen driver, no display needed (screenshots, tests, benchmarks).
  bool offscreen = false;
  /// Width over height of the game picture.
  float aspect = 16.f / 9.f;
  /// Frames drawn straight into the window's buffer while the picture fills it (nothing to
  /// copy per frame). Default: on for a window, off offscreen, where frames are read back after
  /// they are shown.
  std::optional<bool> drawIntoWindow;
};

/// True when a desktop display looks reachable (an X11 or Wayland display is named).
bool displayAvailable();

/// Called at most once, on the main thread, when the connection to the display is lost (the X
/// server went away, or another program killed this one's connection): last words, such as
/// saving and releasing what other processes share. Nothing can be drawn or read any more, so
/// the process then ends with status 0 and one log line. Empty: no last words.
void setDisplayLostHandler(std::function<void()> handler);

class Window {
 public:
  /// Opens the window and makes its GL context current; nullptr with `error` set on failure.
  static std::unique_ptr<Window> open(const WindowOptions& options, std::string& error);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  SDL_Window* native() const { return window_; }
  bool offscreen() const { return options_.offscreen; }
  /// "OpenGL ES 3.2 Mesa ..." and the like.
  const std::string& glVersion() const { return glVersion_; }
  /// The game picture inside the drawable area, pixels from the bottom-left corner.
  Rect pictureRect() const { return picture_; }
  /// Re-reads the drawable size (after a resize) and tells ls::screen.
  void updateSize();
  /// Shows a drawn frame: scales the renderer's buffer into the picture rectangle and swaps
  /// (only swaps when the renderer drew into the window itself).
  void present(const SceneRenderer& renderer);
  /// Whether a frame of width × height may be drawn straight into the window now: the options
  /// allow it and the picture fills the drawable area at that size.
  bool canDrawInto(int width, int height) const;
  /// The picture the desktop shows for the window (title bar, task switcher); false when the
  /// texture holds no pixels.
  bool setIcon(const Texture& icon);
  /// Maps window coordinates (SDL's, top-left origin, window points) to game pixels
  /// (bottom-left origin) of a screen of width × height.
  Vec2 toGamePixels(float windowX, float windowY, int width, int height) const;
  /// True once another program destroyed the window (the input quits the runtime then).
  bool destroyed() const { return destroyed_; }

 private:
  friend class SdlInput;
  Window() = default;
  /// Whether `event` (an SDL_SYSWMEVENT) says that this window was destroyed from outside.
  bool destroyedBy(const SDL_Event& event) const;
  SDL_Window* window_ = nullptr;
  unsigned long x11Window_ = 0;  // the X window id, when the window is on X11
  bool destroyed_ = false;
  void* context_ = nullptr;
  WindowOptions options_;
  std::string glVersion_;

  Rect picture_;
  int drawableW_ = 0, drawableH_ = 0;
  int windowW_ = 0, windowH_ = 0;
};

/// Input from SDL events: mouse and touches into the primary pointer and touches, Escape and
/// the Android back key into Key::Back, window resizes into the screen size, quit (and the
/// window destroyed by another program) into Runtime::requestQuit. The first touch is the primary pointer
/// while any finger is down. The cursor follows ls::application's lock and visibility: while locked it is
/// hidden and held (relative mouse mode), and the pointer moves by the mouse's motion.
class SdlInput final : public InputSource {
 public:
  explicit SdlInput(Window& window) : window_(window) {}
  void poll(InputFrame& frame) override;
  /// Feeds one event (poll drains SDL's queue through it; tests push events directly).
  void handle(const SDL_Event& event);

 private:
  void applyCursor();
  struct Finger {
    int64_t sdlId;
    int32_t id;
    Vec2 position;
    Touch::Phase phase;
  };
  Window& window_;
  bool mouseHeld_ = false;
  bool pressed_ = false, released_ = false;
  bool relative_ = false, cursorShown_ = true;
  Vec2 mouse_;
  std::vector<Finger> fingers_;
  int32_t nextFingerId_ = 0;
  std::vector<Key> down_;
  std::vector<Key> held_;
  Vec2 wheel_;  // notches since the last poll
};

/// Window + renderer + input on one runtime: installs the input source and the draw hook
/// (draw, then present). F1 toggles the debug overlay.
class Display {
 public:
  /// nullptr with `error` set when the window or the renderer cannot be made.
  static std::unique_ptr<Display> open(Runtime& runtime, const WindowOptions& options, std::string& error);
  ~Display();

  Window& window() { return *window_; }
  SceneRenderer& renderer() { return *renderer_; }
  /// Draws the current frame again outside the loop (the runtime's draw hook does it per frame),
  /// at the tier the governor gives, and tells frameTiming() what it cost.
  void drawNow();
  /// Picks the renderer's tier each frame: fixed at high until told otherwise.
  QualityGovernor& quality() { return governor_; }

 private:
  Display() = default;
  Runtime* runtime_ = nullptr;
  std::unique_ptr<Window> window_;
  std::unique_ptr<SceneRenderer> renderer_;
  std::shared_ptr<SdlInput> input_;
  QualityGovernor governor_;
};

}  // namespace ls::render
