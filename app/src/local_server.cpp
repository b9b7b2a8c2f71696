// The local development server: finding it, starting it, watching it, and stopping it with the
// last game.
//
// Sections: helpers (processes, the record, waiting), the worker (connecting, starting, watching),
// the public calls, releasing.
#include "ls/app/local_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/lock_files.hpp"
#include "ls/core/log.hpp"

extern char** environ;

namespace ls::app {

namespace fs = std::filesystem;
using State = LocalServerStatus::State;

// --- helpers ---------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileIdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

/// Whether process `pid` has the file open (a process of another user cannot be looked into: no).
bool holdsFile(int pid, const FileId& file) {
  if (pid <= 0) return false;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (fileIdOf(dir + "/" + e->d_name) == file) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

/// The process other than this one that has the file open, or 0: for when the record does not
/// name the server that holds the lock (a game ended between starting it and writing the record).
int findHolder(const FileId& file) {
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  int holder = 0;
  while (const dirent* e = ::readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || exe.filename().string().find("longshot-server") == std::string::npos) continue;
    if (holdsFile(pid, file)) {
      holder = pid;
      break;
    }
  }
  ::closedir(d);
  return holder;
}

/// The value after `flag` on the process's command line ("--db X" or "--db=X"), or nothing.
std::optional<std::string> argumentOf(int pid, const std::string& flag) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string a;
  while (args.size() < 256 && std::getline(in, a, '\0')) args.push_back(a);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag && i + 1 < args.size()) return args[i + 1];
    if (args[i].rfind(flag + "=", 0) == 0) return args[i].substr(flag.size() + 1);
  }
  return std::nullopt;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    ok = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return ok;
}

/// Opens the file and takes its lock if it is free now: the descriptor, or -1 (errno
/// EWOULDBLOCK: someone holds it).
int lockIfFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

struct Recorded {
  int pid = 0;
  int port = 0;
};

Recorded readRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  const ls::json::Json j = ls::json::parse(text);
  Recorded r;
  if (!j.is_object()) return r;
  if (auto p = j.find("pid"); p != j.end() && p->is_number_integer()) r.pid = p->get<int>();
  if (auto p = j.find("port"); p != j.end() && p->is_number_integer()) r.port = p->get<int>();
  if (r.port <= 0 || r.port > 65535 || r.pid <= 0) r = {};
  return r;
}

bool writeRecord(const std::string& path, const Recorded& r, const std::string& db) {
  ls::json::Json j = ls::json::Json::object();
  j["pid"] = r.pid;
  j["port"] = r.port;
  j["db"] = db;  // for people; the process's own command line is what is checked
  {
    std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
    out << j.dump() << "\n";
    out.close();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(path + ".tmp", path, ec);
  return !ec;
}

std::string endText(int status) {
  if (WIFEXITED(status)) return "status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status ?";
}

/// Waits for the server's "listening on HOST:PORT" line on `fd`; the port, or 0 (it ended, the
/// time ran out, or `stopping` was set).
int readListeningPort(int fd, int pid, Clock::time_point deadline, const std::atomic<bool>& stopping) {
  std::string seen;
  char chunk[512];
  while (Clock::now() < deadline && !stopping.load() && seen.size() < 64 * 1024) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      if (::waitpid(pid, nullptr, WNOHANG) != 0) return 0;  // ended (and now reaped)
      continue;
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return 0;
    seen.append(chunk, static_cast<size_t>(n));
    const size_t at = seen.find("listening on ");
    if (at == std::string::npos) continue;
    const size_t end = seen.find('\n', at);
    if (end == std::string::npos) continue;
    const std::string where = seen.substr(at + 13, end - at - 13);
    const size_t colon = where.rfind(':');
    if (colon == std::string::npos) return 0;
    const int port = std::atoi(where.c_str() + colon + 1);
    return port > 0 && port <= 65535 ? port : 0;
  }
  return 0;
}

}  // namespace

std::string besideThisProgram(std::string_view name) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string(name);
  return (self.parent_path() / std::string(name)).string();
}

// --- the worker ------------------------------------------------------------------------------

struct LocalServer::Impl {
  const LocalServerOptions& o;
  const std::atomic<bool>& stopping;
  std::string games, serverLock, record, log, db;
  std::optional<HeldLockFile> gameLock;
  int child = 0;  // a server this game started and has not reaped
  std::deque<Clock::time_point> restarts;

  Impl(const LocalServerOptions& options, const std::atomic<bool>& stop) : o(options), stopping(stop) {
    games = o.folder + "/games";
    serverLock = o.folder + "/server.lock";
    record = o.folder + "/server.json";
    log = o.folder + "/server.log";
    db = "sqlite:" + o.folder + "/runs.sqlite";
  }

  /// A failure: `problem` is short, for the player's notice (it fits one line of the window);
  /// `detail`, for the log, says where and why.
  static LocalServerStatus failed(std::string problem, const std::string& detail) {
    if (!detail.empty()) ls::log::error("local server: " + detail);
    LocalServerStatus s;
    s.state = State::Failed;
    s.problem = std::move(problem);
    return s;
  }
  static constexpr const char* kNotStarted = "The game's own server did not start: runs cannot be saved.";

  /// The folders and this game's own lock (again, should someone have removed them); a failure
  /// when the folder cannot be written.
  std::optional<LocalServerStatus> prepare() {
    std::error_code ec;
    fs::create_directories(games, ec);
    if (gameLock && fs::exists(gameLock->path(), ec)) return std::nullopt;
    std::string error;
    if (!ec) gameLock = HeldLockFile::create(games, &error);
    if (gameLock) return std::nullopt;
    return failed("The data folder cannot be written: runs cannot be saved.",
                  "cannot write to " + o.folder + " (" + (ec ? ec.message() : error) +
                      "): the game's own server cannot start");
  }

  /// The folder's lock, waited for while the worker is not told to stop.
  std::optional<FolderLock> lockFolder(double seconds) {
    const auto deadline = after(seconds);
    for (;;) {
      if (auto lock = FolderLock::take(games, 0)) return lock;
      if (stopping.load() || Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  /// The process that holds server.lock and whether it is the recorded one; 0 when none can be
  /// seen.
  int holderOf(const Recorded& r, const FileId& lock) const {
    if (holdsFile(r.pid, lock)) return r.pid;
    return findHolder(lock);
  }

  /// Stops the server that holds server.lock (a process that holds it is this folder's, so it is
  /// ours to stop) until `lockFd` gets the lock. True when it did.
  bool stopHolder(int pid, int lockFd, const FileId& lock) {
    ::kill(pid, SIGTERM);
    for (int round = 0; round < 2; ++round) {
      const auto deadline = after(round == 0 ? o.stopSeconds : 2);
      while (Clock::now() < deadline) {
        // A child of this process (whichever game in it started the server) is reaped; another's
        // is gone once the lock is free.
        ::waitpid(pid, nullptr, WNOHANG);
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
          if (pid == child) child = 0;
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (round == 0) {
        if (!holdsFile(pid, lock)) continue;  // it is going; the lock follows
        ls::log::warning("local server: process " + std::to_string(pid) + " did not stop; killing it");
        ::kill(pid, SIGKILL);
      }
    }
    return false;
  }

  /// Starts the server, handing it `lockFd` (which holds server.lock). Closes `lockFd`.
  LocalServerStatus startServer(int lockFd) {
    if (::access(o.program.c_str(), X_OK) != 0) {
      ::close(lockFd);
      return failed(
          "The game's own server is missing: runs cannot be saved.",
          "no server program at " + o.program + " (set LONGSHOT_SERVER_BIN, or a server with --server)");
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(lockFd);
      return failed(kNotStarted, std::string("no pipe: ") + std::strerror(errno));
    }
    // The lock goes to the server as its descriptor 3, out of the way of the ones dup'ed first.
    const int high = ::fcntl(lockFd, F_DUPFD_CLOEXEC, 10);
    ::close(lockFd);
    // One player's uploads: one verifier process is plenty, and the rest of the machine is the
    // game's.
    std::vector<std::string> args = {o.program, "--host",      "127.0.0.1", "--port",
                                     "0",       "--db",        db,          "--stop-when-unlocked",
                                     games,     "--verifiers", "1"};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (high >= 0) posix_spawn_file_actions_adddup2(&actions, high, 3);
    // Nothing else of the game's (its display connection, its sockets, a game's lock) may live
    // on in a server that outlives it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: a Ctrl-C meant for this game does not stop a server other games share.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, o.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (high >= 0) ::close(high);
    if (spawned != 0) {
      ::close(out[0]);
      return failed(kNotStarted, "cannot start " + o.program + ": " + std::strerror(spawned));
    }
    child = pid;
    const int port = readListeningPort(out[0], pid, after(o.startSeconds), stopping);
    ::close(out[0]);
    if (port == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      child = 0;
      if (stopping.load()) return failed("stopped", "");
      return failed(kNotStarted, o.program + " did not start listening (see " + log + ")");
    }
    if (!writeRecord(record, {pid, port}, db))
      ls::log::warning("local server: cannot write " + record + "; other games will not find this server");
    ls::log::info("local server: started process " + std::to_string(pid) + " on port " +
                  std::to_string(port) + ", store " + o.folder + "/runs.sqlite");
    LocalServerStatus s;
    s.state = State::Ready;
    s.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    s.pid = pid;
    s.startedHere = true;
    return s;
  }

  /// Under the folder's lock: the running server of this folder when it can be used, else a new
  /// one.
  LocalServerStatus connectLocked() {
    const int mine = lockIfFree(serverLock);
    if (mine >= 0) {
      // No server of this folder runs: whatever the record names is someone else's.
      const Recorded stale = readRecord(record);
      if (stale.pid > 0 && ::kill(stale.pid, 0) == 0)
        ls::log::info("local server: the record names process " + std::to_string(stale.pid) +
                      ", which is not this folder's server; it is left alone");
      std::error_code ec;
      fs::remove(record, ec);
      return startServer(mine);
    }
    if (errno != EWOULDBLOCK) return failed(kNotStarted, serverLock + ": " + std::strerror(errno));
    const std::optional<FileId> lock = fileIdOf(serverLock);
    const Recorded r = readRecord(record);
    const int holder = lock ? holderOf(r, *lock) : 0;
    if (holder == 0) {
      return failed("The game's own server belongs to another user.",
                    serverLock + " is held by a process this game cannot see");
    }
    const std::optional<std::string> store = argumentOf(holder, "--db");
    std::string why;
    if (holder != r.pid)
      why = "the record does not name it";
    else if (store != db)
      why = "it serves another store (" + store.value_or("?") + ")";
    else if (!accepts(r.port))
      why = "it does not answer on port " + std::to_string(r.port);
    if (why.empty()) {
      ls::log::info("local server: using the running one (process " + std::to_string(r.pid) + ", port " +
                    std::to_string(r.port) + ")");
      LocalServerStatus s;
      s.state = State::Ready;
      s.url = "http://127.0.0.1:" + std::to_string(r.port) + "/";
      s.pid = r.pid;
      s.startedHere = r.pid == child;
      return s;
    }
    ls::log::warning("local server: process " + std::to_string(holder) + " cannot be used (" + why +
                     "); starting another");
    const int fd = ::open(serverLock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || !stopHolder(holder, fd, *lock)) {
      if (fd >= 0) ::close(fd);
      return failed(kNotStarted, "process " + std::to_string(holder) + " of " + o.folder + " does not stop");
    }
    return startServer(fd);
  }

  LocalServerStatus connect() {
    if (auto problem = prepare()) return *problem;
    auto folder = lockFolder(o.startSeconds + o.stopSeconds + 5);
    if (!folder) {
      if (stopping.load()) return failed("stopped", "");
      return failed(kNotStarted, "another game keeps " + games + " locked");
    }
    return connectLocked();
  }

  enum class Health { Fine, Lost, Moved, Unknown };

  /// Whether the server in use still runs; `moved` gets its new status when another game
  /// started another.
  Health check(const LocalServerStatus& now, LocalServerStatus& moved) {
    if (child > 0) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        ls::log::warning("local server: process " + std::to_string(child) + " ended (" + endText(status) +
                         "); starting another");
        child = 0;
        return Health::Lost;
      }
    }
    std::error_code ec;
    if (!fs::is_directory(games, ec)) {
      ls::log::warning("local server: " + games + " is gone; starting the server again");
      return Health::Lost;  // the server stops without it
    }
    auto folder = FolderLock::take(games, 0);
    if (!folder) return Health::Unknown;  // a game is joining or leaving: next time
    const int fd = lockIfFree(serverLock);
    if (fd >= 0) {
      ::close(fd);
      ls::log::warning("local server: process " + std::to_string(now.pid) + " is gone; starting another");
      return Health::Lost;
    }
    const Recorded r = readRecord(record);
    if (r.pid == now.pid || r.pid <= 0) return Health::Fine;
    const std::optional<FileId> lock = fileIdOf(serverLock);
    if (!lock || !holdsFile(r.pid, *lock) || argumentOf(r.pid, "--db") != db) return Health::Fine;
    moved.state = State::Ready;
    moved.url = "http://127.0.0.1:" + std::to_string(r.port) + "/";
    moved.pid = r.pid;
    moved.startedHere = false;
    return Health::Moved;
  }

  /// True while restarts are not coming too fast to help (three within a minute).
  bool mayRestart() {
    const auto now = Clock::now();
    while (!restarts.empty() && now - restarts.front() > std::chrono::minutes(1)) restarts.pop_front();
    restarts.push_back(now);
    return restarts.size() <= 3;
  }
};

void LocalServer::run() {
  LocalServerStatus s = impl_->connect();
  if (stopping_.load()) return;
  setStatus(s);
  while (s.state == State::Ready) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::duration<double>(o_.checkSeconds),
                        [this] { return stopping_.load(); });
    }
    if (stopping_.load()) return;
    LocalServerStatus moved;
    switch (impl_->check(s, moved)) {
      case Impl::Health::Fine:
      case Impl::Health::Unknown:
        break;
      case Impl::Health::Moved:
        ls::log::info("local server: another game started process " + std::to_string(moved.pid) +
                      "; using it");
        s = moved;
        setStatus(s);
        break;
      case Impl::Health::Lost:
        s = impl_->mayRestart()
                ? impl_->connect()
                : Impl::failed("The game's own server keeps stopping: runs cannot be saved.",
                               "the server stopped three times within a minute (see " + impl_->log + ")");
        if (stopping_.load()) return;
        setStatus(s);
        break;
    }
  }
}

// --- the public calls ------------------------------------------------------------------------

LocalServer::LocalServer(LocalServerOptions options) : o_(std::move(options)) {
  if (o_.program.empty()) {
    const char* bin = std::getenv("LONGSHOT_SERVER_BIN");
    o_.program = bin && *bin ? std::string(bin) : besideThisProgram("longshot-server");
  }
  impl_ = std::make_unique<Impl>(o_, stopping_);
}

LocalServer::~LocalServer() {
  try {
    release();
  } catch (...) {
    // Out of memory while leaving: the server stops by itself once this game's lock is gone.
  }
}

void LocalServer::setStatus(LocalServerStatus s) {
  {
    std::lock_guard lock(mutex_);
    status_ = std::move(s);
  }
  changed_.notify_all();
}

void LocalServer::start() {
  std::lock_guard lock(mutex_);
  if (status_.state != State::Idle || stopping_.load()) return;
  status_.state = State::Starting;
  worker_ = std::thread([this] { run(); });
}

LocalServerStatus LocalServer::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

LocalServerStatus LocalServer::wait(double seconds) {
  start();
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                    [this] { return status_.state != State::Starting || stopping_.load(); });
  return status_;
}

std::string LocalServer::ensure() {
  const LocalServerStatus s = wait(o_.startSeconds + o_.stopSeconds + 10);
  return s.state == State::Ready ? s.url : std::string();
}

// --- releasing -------------------------------------------------------------------------------

void LocalServer::release() {
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  Impl& w = *impl_;
  if (!w.gameLock) return;
  {
    std::lock_guard lock(mutex_);
    status_ = {};
    status_.state = State::Failed;
    status_.problem = "released";
  }
  // Bounded: a server stopping for good holds the folder until it is gone.
  auto folder = FolderLock::take(w.games, o_.stopSeconds + 2);
  const int others = countHeldLocks(w.games, w.gameLock->path());
  if (others > 0) {
    ls::log::info("local server: left running for " + std::to_string(others) + " other game(s)");
    w.gameLock.reset();
    return;
  }
  const int fd = ::open(w.serverLock.c_str(), O_RDWR | O_CLOEXEC);
  const std::optional<FileId> lock = fileIdOf(w.serverLock);
  bool gone = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0 && lock && !gone) {
    const Recorded r = readRecord(w.record);
    if (const int holder = w.holderOf(r, *lock)) {
      gone = w.stopHolder(holder, fd, *lock);
      if (gone) ls::log::info("local server: stopped process " + std::to_string(holder));
    } else {
      ls::log::warning("local server: cannot tell which process holds " + w.serverLock +
                       "; it stops by itself once no game holds a lock");
    }
  }
  if (w.child > 0 && ::waitpid(w.child, nullptr, WNOHANG) == w.child) w.child = 0;
  if (gone) {
    std::error_code ec;
    fs::remove(w.record, ec);
  }
  if (fd >= 0) ::close(fd);
  w.gameLock.reset();
}

}  // namespace ls::app
