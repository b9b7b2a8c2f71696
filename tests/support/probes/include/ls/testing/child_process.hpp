#pragma once
// A program run as a child of a test or a benchmark: started with a chosen environment, its
// standard output and error gathered in memory by a reader thread (so it never blocks on a full
// pipe) and optionally copied to a file, waited on for a line ("listening on HOST:PORT"), and
// stopped cleanly (a polite signal, a bounded wait, then SIGKILL), always reaped.
//
//   ls::testing::ChildProcess server({.args = {LONGSHOT_SERVER_EXE, "--port", "0"}});
//   const int port = server.waitForListening();   // 0: it never said so (see server.describe())
//   ...
//   server.stop();                                // SIGTERM, then SIGKILL after 10 s; reaped
//
// Every wait is bounded and ends early when the child is gone. The control calls (start, the
// waits, stop) are for one thread; log() may be read from any.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ls::testing {

using Seconds = std::chrono::duration<double>;

struct ChildOptions {
  /// The program and its arguments: args[0] is a path, or a name looked up on PATH.
  std::vector<std::string> args;
  /// NAME=VALUE entries added to this process's environment (replacing a variable of that name).
  std::vector<std::string> env = {};
  /// Prefixes of this process's variables left out ("LONGSHOT_": a developer's settings must not
  /// steer the program under test).
  std::vector<std::string> dropEnv = {};
  /// A copy of everything gathered is appended to this file as it arrives (empty: none).
  std::string logPath = {};
  /// Standard error goes to this file (opened for appending) instead of the gathered output;
  /// "/dev/null" drops it. Empty: gathered with standard output.
  std::string stderrPath = {};
};

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess() = default;
  explicit ChildProcess(ChildOptions options) { start(std::move(options)); }
  virtual ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Starts the program; false (and error()) when it could not be started. A child already
  /// running is stopped first.
  bool start(ChildOptions options);
  const std::string& error() const { return error_; }
  /// The child's process id while it is not reaped; -1 before start and after the end.
  pid_t pid() const { return pid_; }
  /// The pid it had, even after it ended (for checks that it is gone).
  pid_t startedPid() const { return startedPid_; }
  Clock::time_point startedAt() const { return startedAt_; }

  /// Everything gathered so far.
  std::string log() const;
  /// The log for a failure message: the command, how it ended, and the last part of its output.
  std::string describe() const;

  struct Line {
    std::string text;      // without its newline
    Clock::time_point at;  // when the line's end was read
  };
  /// Waits for the first line of output that `accept` takes; nothing at the time-out or when the
  /// output ended without one.
  std::optional<Line> waitForLine(const std::function<bool(const std::string&)>& accept, Seconds timeout);
  /// The first line that holds `text`.
  std::optional<Line> waitForLine(const std::string& text, Seconds timeout);
  /// Waits until the output holds `text` at least `count` times.
  bool waitForText(const std::string& text, Seconds timeout, int count = 1);
  /// Waits for the server's "listening on HOST:PORT" line: the port, or 0.
  int waitForListening(Seconds timeout = Seconds(30));

  /// True while the child runs (reaps it when it has ended).
  bool running();
  /// Waits for the end: its status (see status()), or nothing at the time-out.
  std::optional<int> waitForExit(Seconds timeout);
  /// Sends `signal`, waits at most `grace`, then kills; always reaps. Returns the status, -1 when
  /// nothing was started.
  int stop(Seconds grace = Seconds(10), int signal = SIGTERM);
  /// SIGKILL and reap.
  int kill() { return stop(Seconds(0), SIGKILL); }

  /// How it ended: its exit code, or 128 + the signal that ended it (as a shell says); -1 while
  /// it runs or before start.
  int status() const { return status_; }
  /// True when it ended by exit() rather than by a signal.
  bool exitedNormally() const { return ended_ && !signalled_; }
  /// True when stop() had to kill it after the grace.
  bool wasKilled() const { return killed_; }
  /// Its resource use (peak resident set in ru_maxrss, kilobytes), valid after the end.
  const rusage& usage() const { return usage_; }

 private:
  void readLoop(int fd, int wakeFd);
  void append(const char* data, size_t n);
  /// Reaps without blocking (or blocking, with `block`); true when it has ended.
  bool reap(bool block);
  void finishReader();

  ChildOptions options_;
  std::string error_;
  pid_t pid_ = -1, startedPid_ = -1;
  Clock::time_point startedAt_{};
  int status_ = -1;
  bool ended_ = false, signalled_ = false, killed_ = false;
  rusage usage_{};

  std::thread reader_;
  int wakeFd_ = -1, wakeReadFd_ = -1;  // the reader's wake-up pipe
  int copyFd_ = -1;                    // options_.logPath, when set
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string log_;
  std::vector<std::pair<size_t, Clock::time_point>> lineEnds_;  // offset after each '\n'
  bool outputEnded_ = false;
};

/// Runs a program to its end (killed after `timeout`): its status and everything it wrote.
std::pair<int, std::string> runToEnd(ChildOptions options, Seconds timeout = Seconds(120));

/// The full path of a program on PATH, or empty.
std::string findProgram(const std::string& name);

/// Whether process `pid` (any, not only a child) has not ended; a zombie (ended, not yet reaped)
/// has.
bool processRunning(pid_t pid);

}  // namespace ls::testing
