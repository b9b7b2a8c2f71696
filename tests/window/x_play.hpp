#pragma once
// The game in a real window, driven as a person drives it: a virtual X server (Xvfb), the game
// process on it with its log in a file, real input events through the X test extension, and the
// window's pixels read back from the server.
//
//   XServer    starts Xvfb on a free display number and stops it
//   Game       the game process: its log, its exit, a kill when a test ends early
//   XInput     the window of a process, mouse and key events, the window's picture, the close
//              a window manager would send
//   Picture    RGB pixels with a PNG writer (halved on request, for small committed pictures)
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xplay {

using Seconds = std::chrono::duration<double>;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows from the top
  Rgb at(int x, int y) const;
  /// The fraction of pixels in the rectangle that differ from `other` by more than `tolerance`
  /// in some channel.
  double changedFraction(const Picture& other, int x, int y, int w, int h, int tolerance = 24) const;
  /// Writes a PNG; `halve` averages each 2 × 2 block first.
  bool writePng(const std::string& path, bool halve = false) const;
};

/// The full path of a program on PATH, or empty.
std::string findProgram(const std::string& name);

class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer();
  /// Starts Xvfb with one screen of the size; false with a reason in `error`.
  bool start(int width, int height, std::string& error);
  /// ":N"
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class Game {
 public:
  Game() = default;
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;
  ~Game();
  /// Starts `args` with `env` added to a copy of this process's environment (the game's own
  /// LONGSHOT_ variables left out); standard output and error go to `logPath`.
  bool start(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& logPath);
  pid_t pid() const { return pid_; }
  std::string log() const;
  /// Waits until the log holds `text` at least `count` times; false at the time-out.
  bool waitForLog(const std::string& text, Seconds timeout, int count = 1) const;
  /// Waits for the process to end: its exit status, or nothing at the time-out.
  std::optional<int> waitForExit(Seconds timeout);
  bool running();

 private:
  pid_t pid_ = -1;
  std::string logPath_;
};

/// How many times `text` occurs in `haystack`.
int occurrences(const std::string& haystack, const std::string& text);

class XInput {
 public:
  XInput() = default;
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;
  ~XInput();
  bool open(const std::string& display);
  bool hasTestExtension() const;
  /// Waits for a mapped top-level window of the process (its _NET_WM_PID); false at the time-out.
  bool findWindow(pid_t pid, Seconds timeout);
  std::optional<Picture> grab() const;
  /// Waits until `check` accepts a grabbed picture; `last` gets the last one grabbed either way.
  template <class Check>
  bool waitForPicture(Check check, Seconds timeout, Picture* last = nullptr) const;

  void moveTo(int x, int y);
  void press(int button = 1);
  void release(int button = 1);
  void click(int x, int y);
  /// `key` is an X key name: "w", "Left", "Escape".
  void keyDown(const std::string& key);
  void keyUp(const std::string& key);
  /// What a window manager sends when the close button is pressed (WM_DELETE_WINDOW).
  void closeWindow();

 private:
  void flush();
  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
};

void sleepFor(Seconds s);

template <class Check>
bool XInput::waitForPicture(Check check, Seconds timeout, Picture* last) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::optional<Picture> p = grab();
    const bool ok = p && check(*p);
    if (p && last) *last = std::move(*p);
    if (ok) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    sleepFor(Seconds(0.2));
  }
}

}  // namespace xplay
