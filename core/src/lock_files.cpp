// Lock files of live processes and the lock of their folder.
#include "ls/core/lock_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

namespace ls {

namespace {

std::string randomName() {
  std::random_device entropy;
  static const char* hex = "0123456789abcdef";
  std::string name;
  for (int i = 0; i < 2; ++i) {
    const uint32_t v = entropy();
    for (int b = 7; b >= 0; --b) name += hex[(v >> (b * 4)) & 0xf];
  }
  return name;
}

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

// --- HeldLockFile ----------------------------------------------------------------------------

std::optional<HeldLockFile> HeldLockFile::create(const std::string& dir, std::string* error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = randomName();
    // Locked before it is visible under its .lock name: a watcher never finds it free.
    const std::string hidden = dir + "/." + name + ".new";
    const int fd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      if (error) *error = dir + ": " + std::strerror(errno);
      return std::nullopt;
    }
    const std::string path = dir + "/" + name + ".lock";
    if (::flock(fd, LOCK_EX) != 0 || ::rename(hidden.c_str(), path.c_str()) != 0) {
      if (error) *error = dir + ": " + std::strerror(errno);
      ::unlink(hidden.c_str());
      ::close(fd);
      return std::nullopt;
    }
    return HeldLockFile(path, fd);
  }
  if (error) *error = dir + ": no free name";
  return std::nullopt;
}

HeldLockFile::HeldLockFile(HeldLockFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

HeldLockFile& HeldLockFile::operator=(HeldLockFile&& other) noexcept {
  if (this != &other) {
    this->~HeldLockFile();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldLockFile::~HeldLockFile() {
  if (fd_ < 0) return;
  // Gone from the folder before the lock drops: nobody sees a free lock of a live process.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

// --- countHeldLocks --------------------------------------------------------------------------

int countHeldLocks(const std::string& dir, const std::string& except) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int held = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || !endsWith(name, ".lock")) continue;
    const std::string path = dir + "/" + name;
    if (path == except) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // removed meanwhile
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());  // its process is gone
    } else if (errno == EWOULDBLOCK) {
      ++held;
    }
    ::close(fd);
  }
  ::closedir(d);
  return held;
}

// --- FolderLock ------------------------------------------------------------------------------

std::optional<FolderLock> FolderLock::take(const std::string& dir, double seconds) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FolderLock(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  return std::nullopt;
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

void FolderLock::keepUntilExit() {
  fd_ = -1;  // the descriptor stays open (and locked) until the process ends
}

}  // namespace ls
