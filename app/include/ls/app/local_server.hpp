#pragma once
// LocalServer: the game server on this machine, for a player who configured none. The game
// starts longshot-server on first need, on embedded SQLite in the user's data folder, and the
// last game to quit stops it; a second game finds the running one and uses it too.
//
// Its folder (<data folder>/local-server) holds:
//   runs.sqlite    the store (runs and analytics events)
//   server.json    {"pid": P, "port": N} of the running server
//   server.log     the server's log lines
//   users/<pid>.<n> one file per game using the server (n tells apart the users of one process)
//   lock           taken while a game starts, finds or stops the server
// The server listens on 127.0.0.1 on a free port it picks itself (it prints the port). A
// recorded process is trusted only while it is alive, is a longshot-server and accepts
// connections on its port; otherwise a new one is started.
#include <string>
#include <string_view>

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
};

class LocalServer {
 public:
  explicit LocalServer(LocalServerOptions options);
  /// release()
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  /// The base URL of the running local server, found or started now; "" (with a log line) when
  /// none can be had. Later calls give the same URL without looking again.
  std::string ensure();
  /// This game no longer uses the server; when no other game does, it is stopped.
  void release();

  bool startedHere() const { return startedHere_; }
  int pid() const { return pid_; }
  const std::string& url() const { return url_; }

 private:
  LocalServerOptions o_;
  std::string url_;
  std::string userName_;
  int pid_ = 0;
  bool startedHere_ = false;
};

/// The path of `name` in the folder of the running program.
std::string besideThisProgram(std::string_view name);

}  // namespace ls::app
