// The child process of a test or a benchmark. Sections: start, the reader, waits, the end.
#include "ls/testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ls::testing {

namespace {

bool hasPrefix(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> environmentFor(const ChildOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const bool dropped = std::any_of(o.dropEnv.begin(), o.dropEnv.end(),
                                     [&](const std::string& p) { return hasPrefix(entry, p); });
    const bool replaced = std::any_of(o.env.begin(), o.env.end(), [&](const std::string& added) {
      const size_t eq = added.find('=');
      return eq != std::string::npos && hasPrefix(entry, added.substr(0, eq + 1));
    });
    if (!dropped && !replaced) env.push_back(entry);
  }
  env.insert(env.end(), o.env.begin(), o.env.end());
  return env;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool processRunning(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// --- start -----------------------------------------------------------------------------------

ChildProcess::~ChildProcess() {
  stop();
}

bool ChildProcess::start(ChildOptions options) {
  stop();
  options_ = std::move(options);
  error_.clear();
  status_ = -1;
  ended_ = signalled_ = killed_ = false;
  usage_ = {};
  {
    std::lock_guard lock(mutex_);
    log_.clear();
    lineEnds_.clear();
    outputEnded_ = false;
  }
  if (options_.args.empty()) {
    error_ = "no program given";
    return false;
  }
  int out[2], wake[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  if (!options_.logPath.empty())
    copyFd_ = ::open(options_.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (options_.stderrPath.empty())
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options_.stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<std::string> argStore = options_.args, envStore = environmentFor(options_);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const bool onPath = options_.args[0].find('/') == std::string::npos;
  startedAt_ = Clock::now();
  pid_t pid = -1;
  const int rc = onPath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                        : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    error_ = "cannot start " + options_.args[0] + ": " + std::strerror(rc);
    ::close(out[0]);
    ::close(wake[0]);
    ::close(wake[1]);
    closeFd(copyFd_);
    return false;
  }
  pid_ = startedPid_ = pid;
  wakeFd_ = wake[1];
  wakeReadFd_ = wake[0];  // closed only after the reader is joined: a wake-up never meets a closed pipe
  reader_ = std::thread([this, fd = out[0], wakeRead = wake[0]] {
    readLoop(fd, wakeRead);
    ::close(fd);
  });
  return true;
}

// --- the reader ------------------------------------------------------------------------------

void ChildProcess::append(const char* data, size_t n) {
  if (copyFd_ >= 0) {
    size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(copyFd_, data + done, n - done);
      if (w <= 0) break;
      done += size_t(w);
    }
  }
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const size_t base = log_.size();
  log_.append(data, n);
  for (size_t i = 0; i < n; ++i)
    if (data[i] == '\n') lineEnds_.emplace_back(base + i + 1, now);
}

void ChildProcess::readLoop(int fd, int wakeFd) {
  char buf[8192];
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      append(buf, size_t(n));
      continue;
    }
    if (fds[1].revents != 0) {
      // The child is reaped: what it wrote is in the pipe already. A grandchild that kept the
      // pipe open must not hold the reader, so read what is there and end.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) append(buf, size_t(n));
      break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    outputEnded_ = true;
  }
  changed_.notify_all();
}

std::string ChildProcess::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::string ChildProcess::describe() const {
  std::string command;
  for (const auto& a : options_.args) command += (command.empty() ? "" : " ") + a;
  std::string how = pid_ > 0 ? "still running"
                    : ended_ ? "ended with status " + std::to_string(status_)
                             : "not started";
  if (!error_.empty()) how += " (" + error_ + ")";
  std::string text = log();
  constexpr size_t kShown = 16000;
  if (text.size() > kShown) text = "[...]" + text.substr(text.size() - kShown);
  return "--- " + command + " (pid " + std::to_string(startedPid_) + ", " + how + ") wrote:\n" + text +
         (text.empty() || text.back() == '\n' ? "" : "\n") + "---\n";
}

// --- waits -----------------------------------------------------------------------------------

std::optional<ChildProcess::Line> ChildProcess::waitForLine(
    const std::function<bool(const std::string&)>& accept, Seconds timeout) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  size_t scanned = 0;  // lines already tried
  std::unique_lock lock(mutex_);
  for (;;) {
    for (; scanned < lineEnds_.size(); ++scanned) {
      const size_t from = scanned == 0 ? 0 : lineEnds_[scanned - 1].first;
      std::string text = log_.substr(from, lineEnds_[scanned].first - from - 1);
      if (accept(text)) return Line{std::move(text), lineEnds_[scanned].second};
    }
    if (outputEnded_) {
      // A last line without its newline.
      std::string text = log_.substr(lineEnds_.empty() ? 0 : lineEnds_.back().first);
      if (!text.empty() && accept(text)) return Line{std::move(text), Clock::now()};
      return std::nullopt;
    }
    if (Clock::now() >= end) return std::nullopt;
    // Slices, so that a child that ended while a grandchild holds the pipe is noticed.
    changed_.wait_for(lock, std::chrono::milliseconds(50));
    if (pid_ > 0) {
      lock.unlock();
      running();
      lock.lock();
    }
  }
}

std::optional<ChildProcess::Line> ChildProcess::waitForLine(const std::string& text, Seconds timeout) {
  return waitForLine([&](const std::string& line) { return line.find(text) != std::string::npos; }, timeout);
}

bool ChildProcess::waitForText(const std::string& text, Seconds timeout, int count) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  std::unique_lock lock(mutex_);
  for (;;) {
    int n = 0;
    for (size_t at = log_.find(text); at != std::string::npos && n < count;
         at = log_.find(text, at + text.size()))
      ++n;
    if (n >= count) return true;
    if (outputEnded_ || Clock::now() >= end) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

int ChildProcess::waitForListening(Seconds timeout) {
  const auto line = waitForLine("listening on ", timeout);
  if (!line) return 0;
  const size_t colon = line->text.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(line->text.c_str() + colon + 1);
}

// --- the end ---------------------------------------------------------------------------------

bool ChildProcess::reap(bool block) {
  if (pid_ <= 0) return true;
  int raw = 0;
  rusage use{};
  pid_t r;
  do {
    r = ::wait4(pid_, &raw, block ? 0 : WNOHANG, &use);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  if (r == pid_) {
    ended_ = true;
    usage_ = use;
    signalled_ = WIFSIGNALED(raw);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  // Reaped, or not ours to reap any more (ECHILD): either way it is gone.
  pid_ = -1;
  finishReader();
  return true;
}

void ChildProcess::finishReader() {
  if (wakeFd_ >= 0) {
    const char c = 0;
    (void)!::write(wakeFd_, &c, 1);
  }
  if (reader_.joinable()) reader_.join();
  closeFd(wakeFd_);
  closeFd(wakeReadFd_);
  closeFd(copyFd_);
}

bool ChildProcess::running() {
  return !reap(false);
}

std::optional<int> ChildProcess::waitForExit(Seconds timeout) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  while (!reap(false)) {
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended_) return std::nullopt;
  return status_;
}

int ChildProcess::stop(Seconds grace, int signal) {
  if (pid_ <= 0) {
    finishReader();
    return ended_ ? status_ : -1;
  }
  if (reap(false)) return status_;
  ::kill(pid_, signal);
  if (!waitForExit(grace)) {
    killed_ = true;
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  return status_;
}

std::pair<int, std::string> runToEnd(ChildOptions options, Seconds timeout) {
  ChildProcess child;
  if (!child.start(std::move(options))) return {-1, child.error()};
  if (!child.waitForExit(timeout)) child.kill();
  return {child.status(), child.log()};
}

}  // namespace ls::testing
