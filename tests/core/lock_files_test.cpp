// Lock files of live processes: a held file counts (one's own left out when asked), a file
// nobody holds is removed whatever its name, a folder's lock keeps a second taker out until it
// is dropped. Locks are per open file, so two holders in this one process stand for two
// processes.
#include "ls/core/lock_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ls {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("ls-locks-" + std::to_string(::getpid()));
  Folder() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Folder() { fs::remove_all(dir); }
  std::string path() const { return dir.string(); }
};

TEST(LockFilesTest, HeldFilesCountAndFilesNobodyHoldsAreRemoved) {
  Folder f;
  auto mine = HeldLockFile::create(f.path());
  auto other = HeldLockFile::create(f.path());
  ASSERT_TRUE(mine && other);
  EXPECT_NE(mine->path(), other->path());
  // Left by a process that is gone, named like a pid that may be alive again.
  std::ofstream(f.dir / (std::to_string(::getpid()) + ".lock")) << "";
  std::ofstream(f.dir / "notes.txt") << "not a lock";

  EXPECT_EQ(countHeldLocks(f.path()), 2);
  EXPECT_EQ(countHeldLocks(f.path(), mine->path()), 1) << "one's own is left out";
  EXPECT_FALSE(fs::exists(f.dir / (std::to_string(::getpid()) + ".lock")));
  EXPECT_TRUE(fs::exists(f.dir / "notes.txt"));

  const std::string gone = other->path();
  other.reset();
  EXPECT_FALSE(fs::exists(gone)) << "a holder removes its file before it lets go";
  EXPECT_EQ(countHeldLocks(f.path(), mine->path()), 0);
  EXPECT_EQ(countHeldLocks((f.dir / "missing").string()), 0);
}

TEST(LockFilesTest, AFolderThatCannotBeWrittenGivesNoLockFileAndAReason) {
  Folder f;
  std::ofstream(f.dir / "file") << "x";
  std::string error;
  EXPECT_FALSE(HeldLockFile::create((f.dir / "file").string(), &error));
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

TEST(LockFilesTest, AFolderLockKeepsASecondTakerOutUntilItIsDropped) {
  Folder f;
  auto first = FolderLock::take(f.path(), 0);
  ASSERT_TRUE(first);
  EXPECT_FALSE(FolderLock::take(f.path(), 0.05)) << "taken";
  first.reset();
  auto second = FolderLock::take(f.path(), 0);
  ASSERT_TRUE(second);
  second->keepUntilExit();
  second.reset();
  EXPECT_FALSE(FolderLock::take(f.path(), 0)) << "kept after the object is gone";
  EXPECT_FALSE(FolderLock::take((f.dir / "missing").string(), 0));
}

}  // namespace
}  // namespace ls
