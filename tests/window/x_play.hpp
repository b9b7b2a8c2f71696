#pragma once
// The game in a real window, driven as a person drives it: a virtual X server (Xvfb), the game
// process on it with its log in a file, real input events through the X test extension, and the
// window's pixels read back from the server.
//
//   XServer    starts Xvfb on a free display number and stops it
//   Game       the game process: its log, its exit, a stop when a test ends early, its log
//              shown when a test fails
//   XInput     the window of a process, mouse and key events, the window's picture, the close
//              a window manager would send
//   Picture    RGB pixels with a PNG writer (halved on request, for small committed pictures)
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ls/testing/test_child.hpp"

namespace xplay {

using ls::testing::Seconds;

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

class XServer {
 public:
  /// Starts Xvfb with one screen of the size; false with a reason in `error`.
  bool start(int width, int height, std::string& error);
  /// ":N"
  const std::string& display() const { return display_; }
  /// Ends the X server (every client loses its connection).
  void stop();

 private:
  ls::testing::ChildProcess process_;
  std::string display_;
};

/// The game process; its output is kept in a file too, and shown when the test fails.
class Game {
 public:
  /// Starts `args` with `env` added to a copy of this process's environment (the game's own
  /// LONGSHOT_, SDL_ and DISPLAY variables left out); its output is copied to `logPath`.
  bool start(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& logPath);
  pid_t pid() const { return process_.pid(); }
  std::string log() const { return process_.log(); }
  /// Waits until the log holds `text` at least `count` times; false at the time-out.
  bool waitForLog(const std::string& text, Seconds timeout, int count = 1) {
    return process_.waitForText(text, timeout, count);
  }
  /// Waits for the process to end: its exit status (128 + a signal), or nothing at the time-out.
  std::optional<int> waitForExit(Seconds timeout) { return process_.waitForExit(timeout); }
  bool running() { return process_.running(); }
  ls::testing::TestChild& process() { return process_; }

 private:
  ls::testing::TestChild process_;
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
  /// Closes this client's connection (before the X server goes away under it).
  void close();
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
  /// Destroys the window from this client, as another program can (nobody asks the game).
  void destroyWindow();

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
