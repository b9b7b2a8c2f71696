// The SDL window and GL context, SDL input, and Display (window + renderer + input).
//
// Sections: display detection, Window, SdlInput, Display.
#include "ls/render/window.hpp"

#include <SDL.h>
#include "gl.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "ls/core/log.hpp"
#include "ls/engine/screen.hpp"
#include "ls/render/debug_draw.hpp"
#include "x11_watch.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

// clang-format off
// The JavaScript below is not C++ (clang-format would split its operators).
// The page's safe-area insets (notches, rounded corners, the home bar) in canvas pixels, top,
// right, bottom, left; zeros where the page offers none. The page measures them (CSS env()).
EM_JS(void, ls_render_safe_insets, (int* out), {
  const insets = typeof Module["lsSafeInsets"] == "function" ? Module["lsSafeInsets"]() : [0, 0, 0, 0];
  for (let i = 0; i < 4; ++i) HEAP32[(out >> 2) + i] = Math.max(0, Math.round(insets[i] || 0));
});
// clang-format on
#endif

namespace ls::render {

// --- display detection -----------------------------------------------------------------------

bool displayAvailable() {
#if defined(__ANDROID__) || defined(__APPLE__) || defined(_WIN32) || defined(__EMSCRIPTEN__)
  return true;
#else
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) return false;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
#endif
}

// --- Window ----------------------------------------------------------------------------------

namespace {
// SDL keeps context attributes as global state and reads them when a context is created. Each
// attempt therefore sets all three, so the core attempt inherits nothing from the ES one. Returns
// null when the driver refuses.
void* tryContext(SDL_Window* w, bool es) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK,
                      es ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, es ? 0 : 3);
  return SDL_GL_CreateContext(w);
}
}  // namespace

std::unique_ptr<Window> Window::open(const WindowOptions& options, std::string& error) {
  if (options.width < 1 || options.height < 1 || options.width > 16384 || options.height > 16384) {
    error = "window size out of range";
    return nullptr;
  }
  if (options.offscreen) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
  // Touches are read as touches; SDL's mouse events made from them would count twice.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error = std::string("no video: ") + SDL_GetError();
    if (options.offscreen) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, nullptr, SDL_HINT_OVERRIDE);
    return nullptr;
  }
  std::unique_ptr<Window> w(new Window());
  w->options_ = options;
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  // The renderer draws into the window's own buffer while the picture fills it, and into a
  // buffer of its own otherwise: the window needs depth and stencil for the first.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  if (!options.offscreen) flags |= SDL_WINDOW_RESIZABLE;
  w->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                options.width, options.height, flags);
  if (!w->window_) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return nullptr;
  }
  // ES 3.0 first (what phones have); desktop drivers without ES get GL 3.3 core, same shaders.
  w->context_ = tryContext(w->window_, true);
  if (!w->context_) w->context_ = tryContext(w->window_, false);
  if (!w->context_) {
    error = std::string("no OpenGL ES 3.0 or GL 3.3 context: ") + SDL_GetError();
    return nullptr;  // the destructor closes the window
  }
  // Another program may destroy the window (no window manager asks first) or the display may go
  // away: both end the game cleanly instead of leaving it drawing into nothing or exiting with 1.
  if (!options.offscreen) w->x11Window_ = x11::watchWindow(w->window_);
  SDL_GL_MakeCurrent(w->window_, w->context_);
  SDL_GL_SetSwapInterval(0);  // frame pacing is the runtime's, not the display's
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  w->glVersion_ = std::string(version ? version : "?") + " (" + (renderer ? renderer : "?") + ")";
  w->updateSize();
  return w;
}

bool Window::destroyedBy(const SDL_Event& e) const {
  return x11Window_ != 0 && x11::isDestroyNotify(e, x11Window_);
}

Window::~Window() {
  x11::forget(x11Window_, destroyed_);
  if (destroyed_) {
    // Its X window is gone: destroying it again is an X error that SDL's shutdown, with Xlib's
    // own handler back in place, turns into exit(1). SDL's video stays as it is; the game is
    // quitting, and the connection closes with the process.
    return;
  }
  if (context_) SDL_GL_DeleteContext(context_);
  if (window_) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  if (options_.offscreen) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, nullptr, SDL_HINT_OVERRIDE);
}

void Window::updateSize() {
  SDL_GL_GetDrawableSize(window_, &drawableW_, &drawableH_);
  SDL_GetWindowSize(window_, &windowW_, &windowH_);
  if (drawableW_ < 1 || drawableH_ < 1) {
    drawableW_ = std::max(1, options_.width);
    drawableH_ = std::max(1, options_.height);
  }
  if (windowW_ < 1 || windowH_ < 1) {
    windowW_ = drawableW_;
    windowH_ = drawableH_;
  }
  // The largest rectangle of the fixed aspect inside the drawable area, centred.
  const float aspect = options_.aspect > 0 ? options_.aspect : 16.f / 9.f;
  float w = float(drawableW_), h = w / aspect;
  if (h > float(drawableH_)) {
    h = float(drawableH_);
    w = h * aspect;
  }
  w = std::max(1.f, std::floor(w));
  h = std::max(1.f, std::floor(h));
  picture_ = {std::floor((float(drawableW_) - w) / 2), std::floor((float(drawableH_) - h) / 2), w, h};
  if (Runtime::exists()) {
    screen::setDeviceSize(int(w), int(h));
#ifdef __EMSCRIPTEN__
    // The insets cover the canvas; the picture is a centred part of it, in game pixels alike.
    int inset[4] = {0, 0, 0, 0};  // top, right, bottom, left
    ls_render_safe_insets(inset);
    const float x0 = std::max(picture_.x, float(inset[3])) - picture_.x;
    const float x1 = std::min(picture_.x + w, float(drawableW_ - inset[1])) - picture_.x;
    const float y0 = std::max(picture_.y, float(inset[2])) - picture_.y;
    const float y1 = std::min(picture_.y + h, float(drawableH_ - inset[0])) - picture_.y;
    screen::setSafeArea({x0, y0, std::max(1.f, x1 - x0), std::max(1.f, y1 - y0)});
#else
    // Desktop SDL reports no cut-outs: the whole picture is safe.
    screen::setSafeArea({0, 0, w, h});
#endif
  }
}

bool Window::canDrawInto(int width, int height) const {
  return options_.drawIntoWindow.value_or(!options_.offscreen) && picture_.x == 0 && picture_.y == 0 &&
         int(picture_.width) == drawableW_ && int(picture_.height) == drawableH_ && width == drawableW_ &&
         height == drawableH_;
}

void Window::present(const SceneRenderer& renderer) {
  if (renderer.drawsIntoWindow()) {
    SDL_GL_SwapWindow(window_);
    return;
  }
  if (!renderer.framebuffer()) return;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, drawableW_, drawableH_);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, renderer.framebuffer());
  const int x0 = int(picture_.x), y0 = int(picture_.y);
  const int x1 = x0 + int(picture_.width), y1 = y0 + int(picture_.height);
  const bool same = renderer.width() == int(picture_.width) && renderer.height() == int(picture_.height);
  glBlitFramebuffer(0, 0, renderer.width(), renderer.height(), x0, y0, x1, y1, GL_COLOR_BUFFER_BIT,
                    same ? GL_NEAREST : GL_LINEAR);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  SDL_GL_SwapWindow(window_);
}

// Expects tightly packed RGBA with 4 bytes per pixel, so a 64x64 icon needs at least 16384 bytes.
// The sizes are widened before multiplying so that large ones cannot overflow int. On false the
// window's icon is unchanged.
bool Window::setIcon(const Texture& icon) {
  if (icon.width < 1 || icon.height < 1 || icon.pixels.size() < size_t(icon.width) * size_t(icon.height) * 4)
    return false;
  // SDL reads the pixels while setting the icon; the surface only borrows them.
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(icon.pixels.data()), icon.width, icon.height,
                                         32, icon.width * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return false;
  SDL_SetWindowIcon(window_, surface);
  SDL_FreeSurface(surface);
  return true;
}

// Maps window points, y down, to game pixels, y up, inside the picture. With a 960x600 window, a
// 1920x1200 drawable, picture {0, 60, 1920, 1080} and a 1280x720 game, (480, 300) becomes drawable
// (960, 600) and then (640, 360), the centre. Nothing is clamped: points on the bars come out
// below 0 or beyond the game size.
Vec2 Window::toGamePixels(float windowX, float windowY, int width, int height) const {
  // Window points to drawable pixels (high-DPI screens have more pixels than points).
  const float sx = windowW_ > 0 ? float(drawableW_) / float(windowW_) : 1.f;
  const float sy = windowH_ > 0 ? float(drawableH_) / float(windowH_) : 1.f;
  const float px = windowX * sx;
  const float py = float(drawableH_) - windowY * sy;  // bottom-left origin
  const float gx = (px - picture_.x) * float(width) / std::max(1.f, picture_.width);
  const float gy = (py - picture_.y) * float(height) / std::max(1.f, picture_.height);
  return {gx, gy};
}

// --- SdlInput --------------------------------------------------------------------------------

namespace {
// Escape and Android's back button share one key. Letters go by keycode, so they follow the
// keyboard layout and not the physical position. Keys not listed give None, which handle drops.
Key keyOf(SDL_Keycode k) {
  switch (k) {
    case SDLK_ESCAPE:
    case SDLK_AC_BACK:
      return Key::Back;
    case SDLK_SPACE:
      return Key::Space;
    case SDLK_RETURN:
      return Key::Return;
    case SDLK_F1:
      return Key::F1;
    case SDLK_F2:
      return Key::F2;
    case SDLK_F3:
      return Key::F3;
    case SDLK_a:
      return Key::A;
    case SDLK_d:
      return Key::D;
    case SDLK_s:
      return Key::S;
    case SDLK_w:
      return Key::W;
    case SDLK_q:
      return Key::Q;
    case SDLK_e:
      return Key::E;
    case SDLK_LEFT:
      return Key::ArrowLeft;
    case SDLK_RIGHT:
      return Key::ArrowRight;
    case SDLK_DOWN:
      return Key::ArrowDown;
    case SDLK_UP:
      return Key::ArrowUp;
    default:
      return Key::None;
  }
}
}  // namespace

void SdlInput::handle(const SDL_Event& e) {
  const int w = screen::width(), h = screen::height();
  switch (e.type) {
    case SDL_QUIT:
      if (Runtime::exists()) Runtime::get().requestQuit();
      break;
    case SDL_SYSWMEVENT:
      if (!window_.destroyed_ && window_.destroyedBy(e)) {
        window_.destroyed_ = true;
        ls::log::warning("window: destroyed by another program; quitting");
        if (Runtime::exists()) Runtime::get().requestQuit();
      }
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESIZED)
        window_.updateSize();
      break;
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) break;
      if (relative_) {
        // A locked cursor stands still; the pointer moves by the mouse's own motion.
        const Vec2 origin = window_.toGamePixels(0, 0, w, h);
        mouse_ += window_.toGamePixels(float(e.motion.xrel), float(e.motion.yrel), w, h) - origin;
      } else {
        mouse_ = window_.toGamePixels(float(e.motion.x), float(e.motion.y), w, h);
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
      if (!relative_)
        mouse_ = window_.toGamePixels(float(e.button.x), float(e.button.y), w, h);
      else if (e.type == SDL_MOUSEBUTTONDOWN)
        mouse_ = {float(w) / 2, float(h) / 2};  // a locked press starts from the picture's centre
      mouseHeld_ = e.type == SDL_MOUSEBUTTONDOWN;
      (mouseHeld_ ? pressed_ : released_) = true;
      break;
    case SDL_MOUSEWHEEL: {
      // As the system reports it: a "natural" direction chosen there is the player's choice.
      if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
      wheel_ += Vec2{float(e.wheel.x), float(e.wheel.y)};
      break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      // Finger coordinates are 0..1 of the window.
      int ww = 1, wh = 1;
      SDL_GetWindowSize(window_.native(), &ww, &wh);
      const Vec2 p = window_.toGamePixels(e.tfinger.x * float(ww), e.tfinger.y * float(wh), w, h);
      const auto sdlId = int64_t(e.tfinger.fingerId);
      auto it =
          std::find_if(fingers_.begin(), fingers_.end(), [&](const Finger& f) { return f.sdlId == sdlId; });
      if (e.type == SDL_FINGERDOWN) {
        if (it == fingers_.end()) {
          if (fingers_.empty()) pressed_ = true;
          fingers_.push_back({sdlId, nextFingerId_++, p, Touch::Phase::Began});
        }
      } else if (it != fingers_.end()) {
        it->position = p;
        if (e.type == SDL_FINGERUP) {
          it->phase = Touch::Phase::Ended;
          if (it == fingers_.begin()) released_ = true;
        } else if (it->phase != Touch::Phase::Began) {
          it->phase = Touch::Phase::Moved;
        }
      }
      break;
    }
    case SDL_KEYDOWN:
      if (!e.key.repeat)
        if (Key k = keyOf(e.key.keysym.sym); k != Key::None) {
          down_.push_back(k);
          if (std::find(held_.begin(), held_.end(), k) == held_.end()) held_.push_back(k);
        }
      break;
    case SDL_KEYUP:
      if (Key k = keyOf(e.key.keysym.sym); k != Key::None)
        held_.erase(std::remove(held_.begin(), held_.end(), k), held_.end());
      break;
    default:
      break;
  }
}

void SdlInput::poll(InputFrame& frame) {
  applyCursor();
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e);
  if (!window_.destroyed_ && x11::windowGone(window_.x11Window_)) {
    window_.destroyed_ = true;
    ls::log::warning("window: destroyed by another program; quitting");
    if (Runtime::exists()) Runtime::get().requestQuit();
  }
  frame.pointerPressed = pressed_;
  frame.pointerReleased = released_;
  pressed_ = released_ = false;
  frame.touches.clear();
  for (const Finger& f : fingers_) frame.touches.push_back({f.id, f.position, f.phase});
  if (!fingers_.empty()) {
    // The first finger down is the primary pointer until it lifts.
    frame.pointerPosition = fingers_.front().position;
    frame.pointerHeld = fingers_.front().phase != Touch::Phase::Ended;
  } else {
    frame.pointerPosition = mouse_;
    frame.pointerHeld = mouseHeld_;
  }
  // Ended touches are reported once; the rest stand still until they move again.
  fingers_.erase(std::remove_if(fingers_.begin(), fingers_.end(),
                                [](const Finger& f) { return f.phase == Touch::Phase::Ended; }),
                 fingers_.end());
  for (Finger& f : fingers_) f.phase = Touch::Phase::Stationary;
  if (fingers_.empty()) nextFingerId_ = 0;
  frame.keysDown = down_;
  frame.keysHeld = held_;
  down_.clear();
  frame.scroll = wheel_;
  wheel_ = {};
}

void SdlInput::applyCursor() {
  // What the game asked for in the last frame: a locked cursor is hidden and held in the window
  // (relative mouse mode); unlocked it is where the mouse is.
  const bool locked = application::cursorLock() == CursorLock::Locked;
  // SDL is called only when the wanted state differs from the remembered one, so an unchanged
  // frame costs two comparisons.
  if (locked != relative_) {
    relative_ = locked;
    SDL_SetRelativeMouseMode(locked ? SDL_TRUE : SDL_FALSE);
  }
  // A lock hides the cursor whatever the visibility setting says; on unlocking, that setting
  // counts again.
  const bool visible = application::cursorVisible() && !locked;
  if (visible != cursorShown_) {
    cursorShown_ = visible;
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
  }
}

// --- Display ---------------------------------------------------------------------------------

std::unique_ptr<Display> Display::open(Runtime& runtime, const WindowOptions& options, std::string& error) {
  std::unique_ptr<Display> d(new Display());
  d->runtime_ = &runtime;
  d->window_ = Window::open(options, error);
  if (!d->window_) return nullptr;
  // Built after the window, because Window::open has by now made the GL context current on this
  // thread.
  d->renderer_ = std::make_unique<SceneRenderer>();
  if (!d->renderer_->ok()) {
    error = d->renderer_->error();
    return nullptr;
  }
  // Offscreen runs keep the runtime's input source (scripted input in tests and bots).
  if (!options.offscreen) {
    d->input_ = std::make_shared<SdlInput>(*d->window_);
    runtime.setInputSource(d->input_);
  }
  // The hook keeps a plain pointer. It stays valid when the unique_ptr is moved, since the Display
  // itself does not move, and the destructor removes the hook.
  Display* self = d.get();
  runtime.setDrawHook([self] { self->drawNow(); });
  return d;
}

Display::~Display() {
  // The runtime may already be gone or replaced by another one. The stored pointer is compared
  // with the live runtime before it is used, so a stale one is never followed.
  if (runtime_ && Runtime::exists() && &Runtime::get() == runtime_) {
    runtime_->setDrawHook({});
    // The input refers to the window this Display owns, so the runtime must let go of it here. A
    // source installed by someone else in the meantime is left alone.
    if (input_ && runtime_->inputSource() == input_.get()) runtime_->setInputSource(nullptr);
  }
}

void Display::drawNow() {
  if (input::keyDown(Key::F1)) debug::toggle();
  const auto start = std::chrono::steady_clock::now();
  renderer_->setQuality(governor_.quality());
  renderer_->setDrawIntoWindow(window_->canDrawInto(screen::width(), screen::height()));
  renderer_->render(screen::width(), screen::height());
  window_->present(*renderer_);
  const auto shown = std::chrono::steady_clock::now();
  const double now = std::chrono::duration<double>(shown.time_since_epoch()).count();
  FrameTiming& timing = frameTiming();
  timing.frameShown(std::chrono::duration<double, std::milli>(shown - start).count(), now);
  governor_.setFrameRate(runtime_ && Runtime::exists() ? runtime_->targetFrameRate() : 0);
  governor_.frame(timing.lastWorkMs(), timing.lastIntervalMs(), now);
}

}  // namespace ls::render
