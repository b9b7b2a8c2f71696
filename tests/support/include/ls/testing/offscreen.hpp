#pragma once
// The offscreen window of the screenshot tests: a window of SDL's offscreen driver on a test's
// runtime, its device size set to match, and (unless told otherwise) the game's own draw sources
// attached to its renderer as the game attaches them (UI panels, effects, the debug overlay).
// Torn down in order: the attachment before the renderer it draws into.
//
//   ls::testing::OffscreenDisplay display(rt_.runtime(), 1280, 720);
//   ASSERT_TRUE(display) << display.error();
//   rt_->frame(1.f / 30);
//   ls::render::Image img = display.read();
//   display.keep(img, "LS_UI_SCREENSHOTS", "result-1280x720");   // when the variable names a folder
//
// Header-only, beside the runtime fixture; a suite that includes it links longshot::game_view.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ls/core/assert.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/render/renderer.hpp"
#include "ls/render/window.hpp"

namespace ls::testing {

enum class GameView {
  attached,  // the game's UI and effects are drawn (the game's screens)
  none,      // the renderer alone (the renderer's own tests)
};

class OffscreenDisplay {
 public:
  OffscreenDisplay(Runtime& runtime, int width, int height, GameView view = GameView::attached) {
    screen::setDeviceSize(width, height);
    render::WindowOptions o;
    o.width = width;
    o.height = height;
    o.offscreen = true;
    o.aspect = float(width) / float(height);  // a phone's picture is wider than 16:9
    display_ = render::Display::open(runtime, o, error_);
    if (display_ && view == GameView::attached) view_ = ls::view::attach(display_->renderer());
  }
  ~OffscreenDisplay() {
    view_.reset();
    display_.reset();
  }
  OffscreenDisplay(const OffscreenDisplay&) = delete;
  OffscreenDisplay& operator=(const OffscreenDisplay&) = delete;

  /// False when no window could be made (see error()).
  explicit operator bool() const { return display_ != nullptr; }
  const std::string& error() const { return error_; }
  render::Display& display() {
    LS_ASSERT(display_, "the offscreen window did not open: check the display before drawing");
    return *display_;
  }
  render::SceneRenderer& renderer() { return display().renderer(); }
  /// The last frame drawn.
  render::Image read() { return renderer().readPixels(); }

  /// Writes `image` to DIR/NAME.png when the environment variable `dirVariable` names a folder
  /// DIR (for a look at the pictures); nothing otherwise.
  static void keep(const render::Image& image, const char* dirVariable, const std::string& name) {
    const char* dir = std::getenv(dirVariable);
    if (!dir || !*dir) return;
    std::filesystem::create_directories(dir);
    render::writePng(std::string(dir) + "/" + name + ".png", image);
  }

 private:
  std::unique_ptr<render::Display> display_;
  std::unique_ptr<ls::view::Attachment> view_;
  std::string error_;
};

}  // namespace ls::testing
