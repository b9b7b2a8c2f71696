// The local development server: finding it, starting it, and stopping it with the last game.
//
// Sections: helpers, finding and starting, releasing.
#include "ls/app/local_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"

extern char** environ;

namespace ls::app {

namespace fs = std::filesystem;

// --- helpers ---------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

/// Holds the folder's lock for as long as it lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// A process that runs (a zombie, ended but not yet reaped, does not).
bool alive(int pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

/// Whether `pid` runs a longshot-server program (a recorded pid may belong to anything by now).
bool isServerProcess(int pid) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe.filename().string().find("longshot-server") != std::string::npos;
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
  if (r.port <= 0 || r.port > 65535) r = {};
  return r;
}

void writeRecord(const std::string& path, const Recorded& r) {
  std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
  out << "{\"pid\": " << r.pid << ", \"port\": " << r.port << "}\n";
  out.close();
  std::error_code ec;
  fs::rename(path + ".tmp", path, ec);
}

/// Waits for the server's "listening on HOST:PORT" line on `fd`; the port, or 0.
int readListeningPort(int fd, int pid, Clock::time_point deadline) {
  std::string seen;
  char chunk[512];
  while (Clock::now() < deadline && seen.size() < 64 * 1024) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      if (!alive(pid)) return 0;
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

void stopProcess(int pid, double seconds) {
  ::kill(pid, SIGTERM);
  const auto deadline = after(seconds);
  for (;;) {
    // A child of this process (whichever user in it started the server) is waited for until
    // it is reaped: its main thread shows as a zombie while the others still finish, and left
    // unreaped it would stay one. Another's process is gone once it no longer runs.
    const pid_t waited = ::waitpid(pid, nullptr, WNOHANG);
    if (waited == pid) return;
    if (waited < 0 && !alive(pid)) return;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ls::log::warning("local server: process " + std::to_string(pid) + " did not stop; killing it");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);  // a child is reaped; for any other process this returns at once
}

}  // namespace

std::string besideThisProgram(std::string_view name) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string(name);
  return (self.parent_path() / std::string(name)).string();
}

// --- finding and starting --------------------------------------------------------------------

LocalServer::LocalServer(LocalServerOptions options) : o_(std::move(options)) {
  // "<pid>.<n>": a game is its process; n tells apart the users one process may hold.
  static std::atomic<int> serial{0};
  userName_ = std::to_string(::getpid()) + "." + std::to_string(serial++);
  if (o_.program.empty()) {
    const char* bin = std::getenv("LONGSHOT_SERVER_BIN");
    o_.program = bin && *bin ? std::string(bin) : besideThisProgram("longshot-server");
  }
}

LocalServer::~LocalServer() {
  try {
    release();
  } catch (...) {
    // Out of memory while leaving: the server keeps running and the next game finds it.
  }
}

std::string LocalServer::ensure() {
  if (!url_.empty()) return url_;
  std::error_code ec;
  fs::create_directories(fs::path(o_.folder) / "users", ec);
  FolderLock lock(o_.folder + "/lock");
  if (!lock.held()) {
    ls::log::error("local server: cannot lock " + o_.folder + "/lock");
    return {};
  }
  const std::string record = o_.folder + "/server.json";
  Recorded r = readRecord(record);
  if (r.pid > 0 && alive(r.pid) && isServerProcess(r.pid) && accepts(r.port)) {
    pid_ = r.pid;
    ls::log::info("local server: using the running one (process " + std::to_string(r.pid) + ", port " +
                  std::to_string(r.port) + ")");
  } else {
    if (::access(o_.program.c_str(), X_OK) != 0) {
      ls::log::error("local server: no server program at " + o_.program + " (set LONGSHOT_SERVER_BIN)");
      return {};
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const std::string db = "sqlite:" + o_.folder + "/runs.sqlite";
    const std::string log = o_.folder + "/server.log";
    std::vector<std::string> args = {o_.program, "--host", "127.0.0.1", "--port", "0", "--db", db};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: a Ctrl-C meant for this game does not stop a server other games share.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, o_.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      ls::log::error("local server: cannot start " + o_.program);
      return {};
    }
    const int port = readListeningPort(out[0], pid, after(o_.startSeconds));
    ::close(out[0]);
    if (port == 0) {
      ls::log::error("local server: " + o_.program + " did not start listening (see " + log + ")");
      stopProcess(pid, 1);
      return {};
    }
    r = {pid, port};
    writeRecord(record, r);
    pid_ = pid;
    startedHere_ = true;
    ls::log::info("local server: started process " + std::to_string(pid) + " on port " +
                  std::to_string(port) + ", store " + o_.folder + "/runs.sqlite");
  }
  std::ofstream(o_.folder + "/users/" + userName_) << "\n";
  url_ = "http://127.0.0.1:" + std::to_string(r.port) + "/";
  return url_;
}

// --- releasing -------------------------------------------------------------------------------

void LocalServer::release() {
  if (url_.empty()) return;
  url_.clear();
  FolderLock lock(o_.folder + "/lock");
  std::error_code ec;
  fs::remove(fs::path(o_.folder) / "users" / userName_, ec);
  size_t others = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(o_.folder) / "users", ec)) {
    const int pid = std::atoi(entry.path().filename().c_str());
    if (alive(pid))
      ++others;
    else
      fs::remove(entry.path(), ec);  // a game that ended without saying so
  }
  if (others > 0) {
    ls::log::info("local server: left running for " + std::to_string(others) + " other game(s)");
    return;
  }
  const std::string record = o_.folder + "/server.json";
  const Recorded r = readRecord(record);
  if (r.pid > 0 && alive(r.pid) && isServerProcess(r.pid)) {
    stopProcess(r.pid, o_.stopSeconds);
    ls::log::info("local server: stopped process " + std::to_string(r.pid));
  }
  fs::remove(record, ec);
}

}  // namespace ls::app
