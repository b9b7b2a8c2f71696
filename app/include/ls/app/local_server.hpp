#pragma once
// LocalServer: the game server on this machine, for a player who configured none. The game
// starts longshot-server on first need, on embedded SQLite in the user's data folder, in the
// background (the role selection shows at once); a second game finds the running one and uses
// it too; the last game to quit stops it, and a server whose games are all gone (crashed,
// killed, their display lost) stops by itself within seconds.
//
// Its folder (<data folder>/local-server) holds:
//   runs.sqlite    the store (runs and analytics events)
//   server.lock    locked by the running server for as long as it lives (the game that starts it
//                  hands its lock over): free means that no server of this folder runs
//   server.json    {"pid": P, "port": N} of that server, written once it listens
//   server.log     the server's log lines
//   games/         one <random>.lock per running game, locked by that game while it lives; the
//                  server watches it (--stop-when-unlocked) and stops once none is held. The
//                  folder's own lock is the mutex of starting, joining and stopping.
// A recorded process is used only while it holds server.lock, serves this folder's store and
// accepts connections on its port; a process that does not hold server.lock (an operator's own
// server, a reused process id) is neither used nor stopped. A server this game uses that ends is
// reaped when it was this game's child, and another is started.
//
// Threads: a worker finds or starts the server and then watches it; status() may be read from
// any thread. release() (or the destructor) ends the worker first.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ls::app {

struct LocalServerOptions {
  /// The folder above; made when missing.
  std::string folder;
  /// The server program; empty: $LONGSHOT_SERVER_BIN, else longshot-server beside this program.
  std::string program;
  /// Real seconds the server may take to say that it listens.
  double startSeconds = 15;
  /// Real seconds a stopping server may take before it is killed.
  double stopSeconds = 5;
  /// Real seconds between the checks that the server still runs.
  double checkSeconds = 1;
};

struct LocalServerStatus {
  enum class State { Idle, Starting, Ready, Failed };
  State state = State::Idle;
  /// Ready: the base URL ("http://127.0.0.1:PORT/").
  std::string url = {};
  /// Failed: why, in words for the player ("The data folder /x cannot be written: ...").
  std::string problem = {};
  int pid = 0;
  bool startedHere = false;
};

class LocalServer {
 public:
  explicit LocalServer(LocalServerOptions options);
  /// release()
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  /// Starts finding or starting the server on the worker (once) and returns at once.
  void start();
  /// What is known now; never blocks.
  LocalServerStatus status() const;
  /// start(), then waits until the server is ready or has failed, at most `seconds`.
  LocalServerStatus wait(double seconds);
  /// start() and wait for the outcome: the base URL, or "" (with a log line) when none can be had.
  std::string ensure();
  /// This game no longer uses the server; when no other game does, it is stopped. Bounded: a
  /// start in progress is abandoned, a stuck server is killed after stopSeconds.
  void release();

  bool startedHere() const { return status().startedHere; }
  int pid() const { return status().pid; }
  std::string url() const { return status().url; }

 private:
  struct Impl;
  void run();
  void setStatus(LocalServerStatus s);

  LocalServerOptions o_;
  std::unique_ptr<Impl> impl_;  // the worker's own state (locks, the child)
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  LocalServerStatus status_;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

/// The path of `name` in the folder of the running program.
std::string besideThisProgram(std::string_view name);

}  // namespace ls::app
