#pragma once
// The fixture of the window suite: a virtual X server, the game in its window on it (as the
// README's run command starts it: a display and a data folder, and the arguments a test adds),
// input through the X test extension, and the key points and colours of the 1280 × 720 layout
// that tests read from the window's pixels.
//
// Bounds are generous real-time limits (a loaded two-core machine draws slowly); no timing is
// checked closely. LS_WINDOW_PICTURES=DIR keeps each test's pictures there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ls/testing/child_process.hpp"
#include "x_play.hpp"

namespace gamewindow {

namespace fs = std::filesystem;
using xplay::Picture;
using xplay::Rgb;
using xplay::Seconds;

constexpr int kWidth = 1280, kHeight = 720;

// Key points of the 1280 × 720 layout (the UI's 1080 units high are 720 pixels: a point of the
// UI at (x, y) from the centre lies at 640 + x·2/3, 360 − y·2/3).
constexpr int kRunnerPlayX = 420, kSniperPlayX = 860, kPlayY = 501;  // the role cards' buttons
constexpr int kChooseRunX = 860, kChooseRunY = 608;                  // the sniper's CHOOSE A RUN
constexpr int kContinueX = 640, kContinueY = 586;                    // the result popup's button
constexpr int kCueX = 995, kCueY = 85;                               // the route cue's arrow (50 × 50)
constexpr int kKnobX = 200, kKnobY = 520;                            // the joystick's resting knob
constexpr int kLeaveX = 93, kLeaveY = 46;                            // a battle screen's LEAVE
constexpr int kPopupRowY = 469;         // the buttons of the failure popup and of a question
constexpr int kNoX = 507, kYesX = 773;  // a question's two buttons (STAY, LEAVE or QUIT)
/// The failure popup's buttons, left to right, for one, two and three buttons in the row.
inline int failureButtonX(int index, int count) {
  return 640 + static_cast<int>((index - 0.5 * (count - 1)) * 350 * 2 / 3);
}

inline bool greenish(Rgb c) {
  return c.g > c.r + 60 && c.g > c.b + 30;
}
inline bool reddish(Rgb c) {
  return c.r > c.g + 80 && c.r > c.b + 60;
}
inline bool dark(Rgb c) {
  return c.r < 40 && c.g < 40 && c.b < 40;
}
inline bool lightGrey(Rgb c) {
  return c.r > 150 && std::abs(c.r - c.g) < 20 && std::abs(c.g - c.b) < 20;
}
/// The neutral grey-blue of BACK, STAY and the like.
inline bool neutral(Rgb c) {
  return c.b > c.r + 15 && c.b >= c.g + 10 && c.r > 55 && c.r < 170;
}
/// The gold of VICTORY and the stars.
inline bool gold(Rgb c) {
  return c.r > 180 && c.g > 130 && c.b < 110 && c.r > c.b + 100;
}
inline bool white(Rgb c) {
  return c.r > 215 && c.g > 215 && c.b > 215;
}
/// The water of the result's plan, round the level's ground.
inline bool planWater(Rgb c) {
  return c.b > c.r + 40 && c.b > c.g + 15 && c.b < 170 && c.r < 80;
}
/// How many pixels of the rectangle (left, top, width, height) `is` holds for.
template <class Is>
int countIn(const Picture& p, int x, int y, int w, int h, Is is) {
  int n = 0;
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) n += is(p.at(xx, yy)) ? 1 : 0;
  return n;
}
inline std::string text(Rgb c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

inline bool roleSelection(const Picture& p) {
  return greenish(p.at(kRunnerPlayX, kPlayY)) && reddish(p.at(kSniperPlayX, kPlayY));
}
/// The result popup: its green button under the dimmed battle, nothing of the role cards.
inline bool resultPopup(const Picture& p) {
  return greenish(p.at(kContinueX, kContinueY)) && !reddish(p.at(kSniperPlayX, kPlayY));
}
/// A popup over the role selection: the cards dimmed, a neutral button (BACK, STAY) in its row.
inline bool popupWithBack(const Picture& p, int backX) {
  return !roleSelection(p) && neutral(p.at(backX, kPopupRowY));
}
/// The scope's round view: dark at the sides, the picture in the middle.
inline bool scopeRaised(const Picture& p) {
  return dark(p.at(40, kHeight / 2)) && dark(p.at(kWidth - 40, kHeight / 2)) &&
         !dark(p.at(kWidth / 2 + 100, kHeight / 2 + 100));
}

class GameWindow : public ::testing::Test {
 protected:
  /// The game's XDG_DATA_HOME.
  virtual fs::path dataHome() { return folder_ / "data"; }

  /// Starts the X server; the test (or a subclass's SetUp) then launches the game.
  void SetUp() override {
    std::string error;
    if (!x_.start(kWidth, kHeight, error)) {
      // CI installs Xvfb; elsewhere a missing X server is no fault of the game.
      if (std::getenv("CI")) FAIL() << error;
      GTEST_SKIP() << error;
    }
    ASSERT_TRUE(input_.open(x_.display())) << "cannot open " << x_.display();
    ASSERT_TRUE(input_.hasTestExtension()) << "the X server has no XTEST extension";
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = fs::temp_directory_path() / ("ls-window-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (const char* keep = std::getenv("LS_WINDOW_PICTURES")) pictures_ = keep;
  }

  void TearDown() override {
    if (!HasFailure()) fs::remove_all(folder_);
  }

  /// Starts the game with only a display and a data folder (what a player's desktop gives) and
  /// `args`, and waits for its role selection. No sound card here: SDL's dummy device takes the
  /// mixed sound.
  void launch(const std::vector<std::string>& args = {}) {
    std::vector<std::string> command{LONGSHOT_GAME_EXE};
    command.insert(command.end(), args.begin(), args.end());
    ASSERT_TRUE(game_.start(
        command, {"DISPLAY=" + x_.display(), "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dataHome().string()},
        (folder_ / "game.log").string()));
    ASSERT_TRUE(input_.findWindow(game_.pid(), Seconds(60))) << "no window appeared\n" << game_.log();
    Picture p;
    ASSERT_TRUE(input_.waitForPicture(roleSelection, Seconds(60), &p))
        << "the role selection did not show: runner button " << text(p.at(kRunnerPlayX, kPlayY))
        << ", sniper button " << text(p.at(kSniperPlayX, kPlayY)) << "\n"
        << game_.log();
    keep(p, "role-selection");
  }

  void keep(const Picture& p, const std::string& what) {
    if (!pictures_.empty()) p.writePng((fs::path(pictures_) / (what + ".png")).string());
    // The README shows the role selection of the real window (the battles come from the
    // offscreen screenshots).
    if (const char* readme = std::getenv("LS_README_PICTURES");
        readme && forReadme_ && what == "role-selection")
      p.writePng((fs::path(readme) / (what + ".png")).string(), true);
    p.writePng((folder_ / (what + ".png")).string());
  }

  /// One press of the back key (Escape).
  void back() {
    input_.keyDown("Escape");
    xplay::sleepFor(Seconds(0.05));
    input_.keyUp("Escape");
  }

  /// Waits for the role selection in the window; keeps the last picture as `what`.
  void expectRoleSelection(const std::string& what) {
    Picture p;
    const bool shown = input_.waitForPicture(roleSelection, Seconds(30), &p);
    keep(p, what);
    ASSERT_TRUE(shown) << what << ": not at the role selection\n" << game_.log();
  }

  /// The game's own local server, once the game says it started it (in the background).
  pid_t localServer() {
    EXPECT_TRUE(game_.waitForLog("local server: started process", Seconds(60))) << "no local server";
    std::smatch m;
    const std::string log = game_.log();
    if (!std::regex_search(log, m, std::regex("local server: started process ([0-9]+)"))) return -1;
    return static_cast<pid_t>(std::stol(m[1]));
  }

  /// The game ends by itself with status 0, having said `how` and, when it started one
  /// (`localServer`), stopped its server.
  void expectACleanEnd(const std::string& how, bool localServer = true) {
    const pid_t server = localServer ? this->localServer() : -1;
    const std::optional<int> status = game_.waitForExit(Seconds(60));
    ASSERT_TRUE(status) << "the game did not quit";
    const std::string log = game_.log();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(log.find(how), std::string::npos) << "no \"" << how << "\"";
    if (!localServer) return;
    EXPECT_NE(log.find("local server: stopped process " + std::to_string(server)), std::string::npos);
    EXPECT_FALSE(running(server)) << "the local server " << server << " still runs";
  }

  /// Closing the window quits: the game ends by itself with status 0 (and stops its server).
  void quitByClosingTheWindow(bool localServer = true) {
    input_.closeWindow();
    expectACleanEnd("window closed after", localServer);
  }

  static bool running(pid_t pid) { return ls::testing::processRunning(pid); }

  /// Waits (generously: a loaded machine) until the process has ended.
  static bool endsWithin(pid_t pid, Seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running(pid)) {
      if (std::chrono::steady_clock::now() > end) return false;
      xplay::sleepFor(Seconds(0.1));
    }
    return true;
  }

  xplay::XServer x_;
  xplay::XInput input_;
  xplay::Game game_;
  fs::path folder_;
  /// False where the screen shows a fault the README's picture should not.
  bool forReadme_ = true;
  std::string pictures_;
};

}  // namespace gamewindow
