// Xvfb, the game process and X test-extension input. Sections: pictures, the X server, the game
// process, input and pixels.
#include "x_play.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace xplay {

void sleepFor(Seconds s) {
  std::this_thread::sleep_for(s);
}

// --- pictures --------------------------------------------------------------------------------

Rgb Picture::at(int x, int y) const {
  // Points outside the picture read as black, so an empty picture can be asked for any pixel.
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Pictures of different sizes, or an empty rectangle, count as wholly changed. The divisor is the
// full rectangle: for 680 × 400, a result above 0.05 takes more than 13600 differing pixels. Parts
// outside both pictures read black in each and so count as unchanged.
double Picture::changedFraction(const Picture& other, int x, int y, int w, int h, int tolerance) const {
  if (other.width != width || other.height != height || w <= 0 || h <= 0) return 1.0;
  int changed = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      const Rgb a = at(i, j), b = other.at(i, j);
      changed += std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance ||
                 std::abs(a.b - b.b) > tolerance;
    }
  return double(changed) / double(w * h);
}

bool Picture::writePng(const std::string& path, bool halve) const {
  if (!halve) return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
  // Integer halving drops the last column or row of an odd size, which keeps each 2 × 2 block
  // inside the source.
  const int w = width / 2, h = height / 2;
  std::vector<uint8_t> small(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        auto px = [&](int dx, int dy) {
          return int(rgb[(size_t(2 * y + dy) * size_t(width) + size_t(2 * x + dx)) * 3 + size_t(c)]);
        };
        // Adding 2 before dividing by 4 rounds to nearest: a block summing to 11 gives 13 / 4 = 3,
        // where plain division would give 2.
        small[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] =
            uint8_t((px(0, 0) + px(1, 0) + px(0, 1) + px(1, 1) + 2) / 4);
      }
  return stbi_write_png(path.c_str(), w, h, 3, small.data(), w * 3) != 0;
}

// --- the X server ----------------------------------------------------------------------------

bool XServer::start(int width, int height, std::string& error) {
  const std::string xvfb = ls::testing::findProgram("Xvfb");
  if (xvfb.empty()) {
    error = "Xvfb is not installed (package xvfb)";
    return false;
  }
  // Xvfb picks a free display number and writes it to the descriptor named: its output here.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  if (!process_.start(
          {.args = {xvfb, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}})) {
    error = process_.error();
    return false;
  }
  const auto number = process_.waitForLine(
      [](const std::string& line) {
        return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
      },
      Seconds(30));
  if (!number) {
    error = "Xvfb did not start\n" + process_.describe();
    return false;
  }
  display_ = ":" + number->text;
  return true;
}

void XServer::stop() {
  process_.stop(Seconds(5));
}

// --- the game process ------------------------------------------------------------------------

bool Game::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& logPath) {
  return process_.start(
      {.args = args, .env = env, .dropEnv = {"LONGSHOT_", "DISPLAY=", "SDL_"}, .logPath = logPath});
}

int occurrences(const std::string& haystack, const std::string& text) {
  int n = 0;
  // Moving on by the length of `text` counts matches that do not overlap: "aa" occurs twice in
  // "aaaa". `text` must not be empty, or the search would not advance.
  for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size()))
    ++n;
  return n;
}

// --- input and pixels ------------------------------------------------------------------------

namespace {
Display* dpy(void* d) {
  return static_cast<Display*>(d);
}

/// The process id a window's _NET_WM_PID names, or -1.
long windowPid(Display* d, Window w) {
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  if (pidAtom == None) return -1;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  // Xlib hands back format 32 data as an array of long, even where long has 64 bits, hence the
  // cast to unsigned long.
  if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

int shiftOf(unsigned long mask) {
  int s = 0;
  // Counts the zero bits below the mask: 0xff00 gives 8. The test for a zero mask keeps the loop
  // from running forever.
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}
}  // namespace

XInput::~XInput() {
  close();
}

void XInput::close() {
  if (display_) XCloseDisplay(dpy(display_));
  display_ = nullptr;
  window_ = 0;
}

namespace {
/// Windows come and go while the test looks at them (the game makes and drops windows as it
/// starts): a request about one that is gone fails, and the test looks again. Xlib's default
/// handler would end the test process instead.
int ignoreXError(Display*, XErrorEvent*) {
  return 0;
}
}  // namespace

bool XInput::open(const std::string& display) {
  XSetErrorHandler(&ignoreXError);
  display_ = XOpenDisplay(display.c_str());
  return display_ != nullptr;
}

bool XInput::hasTestExtension() const {
  int event = 0, error = 0, major = 0, minor = 0;
  return display_ && XTestQueryExtension(dpy(display_), &event, &error, &major, &minor);
}

bool XInput::findWindow(pid_t pid, Seconds timeout) {
  Display* d = dpy(display_);
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
      // Only direct children of the root are looked at, and the first viewable match is kept.
      for (unsigned int i = 0; i < n && !window_; ++i) {
        XWindowAttributes a;
        if (windowPid(d, children[i]) == pid && XGetWindowAttributes(d, children[i], &a) &&
            a.map_state == IsViewable)
          window_ = children[i];
      }
      if (children) XFree(children);
    }
    if (window_) return true;
    sleepFor(Seconds(0.1));
  }
  return false;
}

std::optional<Picture> XInput::grab() const {
  if (!window_) return std::nullopt;
  Display* d = dpy(display_);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window_, &a)) return std::nullopt;
  XImage* image = XGetImage(d, window_, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Picture p;
  p.width = a.width;
  p.height = a.height;
  p.rgb.resize(size_t(a.width) * size_t(a.height) * 3);
  const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long px = XGetPixel(image, x, y);
      uint8_t* out = &p.rgb[(size_t(y) * size_t(a.width) + size_t(x)) * 3];
      // Mask, then shift: with masks 0xff0000, 0xff00 and 0xff, pixel 0x3c78b4 becomes 60, 120,
      // 180. This relies on 8 bits per channel, as on the 24-bit screen started above.
      out[0] = uint8_t((px & image->red_mask) >> rs);
      out[1] = uint8_t((px & image->green_mask) >> gs);
      out[2] = uint8_t((px & image->blue_mask) >> bs);
    }
  XDestroyImage(image);
  return p;
}

void XInput::flush() {
  // Xlib buffers requests; without this an event could stay in the client while the caller sleeps
  // or watches the log.
  XFlush(dpy(display_));
}

void XInput::moveTo(int x, int y) {
  Display* d = dpy(display_);
  int wx = 0, wy = 0;
  Window child = 0;
  // Callers give window coordinates, but the test extension moves the pointer in root coordinates.
  XTranslateCoordinates(d, window_, DefaultRootWindow(d), x, y, &wx, &wy, &child);
  XTestFakeMotionEvent(d, -1, wx, wy, CurrentTime);
  flush();
}

void XInput::press(int button) {
  XTestFakeButtonEvent(dpy(display_), unsigned(button), True, CurrentTime);
  flush();
}

void XInput::release(int button) {
  XTestFakeButtonEvent(dpy(display_), unsigned(button), False, CurrentTime);
  flush();
}

void XInput::click(int x, int y) {
  // Apart in time, as a finger's press and lift are: each reaches its own frame.
  moveTo(x, y);
  sleepFor(Seconds(0.15));
  press();
  sleepFor(Seconds(0.15));
  release();
}

void XInput::keyDown(const std::string& key) {
  Display* d = dpy(display_);
  // A keycode names a key, not a character, so no Shift is added. The key stays down until keyUp
  // gets the same name.
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(key.c_str())), True, CurrentTime);
  flush();
}

void XInput::keyUp(const std::string& key) {
  Display* d = dpy(display_);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(key.c_str())), False, CurrentTime);
  flush();
}

void XInput::closeWindow() {
  Display* d = dpy(display_);
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = window_;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, which then
  // closes by its own code path.
  XSendEvent(d, window_, False, NoEventMask, &e);
  flush();
}

void XInput::destroyWindow() {
  XDestroyWindow(dpy(display_), window_);
  XSync(dpy(display_), False);
}

}  // namespace xplay
