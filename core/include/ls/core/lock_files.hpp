#pragma once
// Lock files that tell which processes are alive, shared by the game and the server. A process
// holds an advisory lock (flock) on a file of its own in a folder for as long as it lives; the
// kernel drops the lock when the process ends however it ends (a crash, kill -9), so a file
// whose lock can be taken belongs to a process that is gone, whatever its name says. Names are
// random: a reused process id can never make a dead process look alive.
//
//   HeldLockFile   a DIR/<random>.lock this process holds until the object ends; it appears
//                  already locked (made under a hidden name, locked, then renamed)
//   countHeldLocks the DIR/*.lock files some live process holds; the others are removed
//   FolderLock     the lock of the folder itself: the mutex of the processes that join, leave
//                  or watch it
#include <optional>
#include <string>

namespace ls {

class HeldLockFile {
 public:
  /// Makes and locks a new DIR/<random>.lock; nothing (and `error`) when DIR cannot be written.
  static std::optional<HeldLockFile> create(const std::string& dir, std::string* error = nullptr);
  HeldLockFile(HeldLockFile&& other) noexcept;
  HeldLockFile& operator=(HeldLockFile&& other) noexcept;
  HeldLockFile(const HeldLockFile&) = delete;
  HeldLockFile& operator=(const HeldLockFile&) = delete;
  /// Removes the file, then drops the lock.
  ~HeldLockFile();

  const std::string& path() const { return path_; }

 private:
  HeldLockFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

/// How many DIR/*.lock files are held by a live process, leaving out `except` (a path: this
/// process's own file, which it would otherwise count as another's). Files nobody holds are
/// removed. A missing or unreadable folder holds none.
int countHeldLocks(const std::string& dir, const std::string& except = {});

class FolderLock {
 public:
  /// Takes the folder's lock, waiting at most `seconds` (0: only if it is free now); nothing when
  /// it stays taken or the folder cannot be opened.
  static std::optional<FolderLock> take(const std::string& dir, double seconds);
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  /// Keeps the lock until this process ends, whatever happens to the object (a process that is
  /// stopping for good keeps newcomers waiting until it is gone).
  void keepUntilExit();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ls
