// The lock a verifier process puts itself in: what it can no longer do, and what it still can.
#include "ls/verify/sandbox.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

/// Runs `probe` in a child process after the lock; the child's exit status is the probe's
/// result (0: as expected), or 100 when the lock could not be installed.
int inLockedChild(int (*probe)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string why;
    if (!ls::verify::lockDown(why)) ::_exit(100);
    ::_exit(probe());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// 0 when `result` is a refusal with EPERM.
int refused(long result) {
  return result < 0 && errno == EPERM ? 0 : 1;
}

TEST(Sandbox, ALockedProcessOpensNoFileNoSocketAndStartsNoProcess) {
  struct Case {
    const char* what;
    int (*probe)();
  };
  const Case cases[] = {
      {"open a file for reading", [] { return refused(::open("/etc/hostname", O_RDONLY)); }},
      {"create a file", [] { return refused(::open("/tmp/ls-sandbox-probe", O_WRONLY | O_CREAT, 0600)); }},
      {"make a socket", [] { return refused(::socket(AF_INET, SOCK_STREAM, 0)); }},
      {"make a socket pair",
       [] {
         int sv[2];
         return refused(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
       }},
      {"start a process", [] { return refused(::fork()); }},
      {"run a program",
       [] {
         char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
         return refused(::execv("/bin/true", argv));
       }},
      {"raise its own limits",
       [] {
         rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
         return refused(::setrlimit(RLIMIT_AS, &unlimited));
       }},
      {"map executable memory",
       [] {
         void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         return p == MAP_FAILED && errno == EPERM ? 0 : 1;
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(inLockedChild(c.probe), 0) << c.what;
}

TEST(Sandbox, ALockedProcessStillComputesAllocatesWritesItsPipesAndStartsThreads) {
  EXPECT_EQ(inLockedChild([] {
              std::string big(64 << 20, 'x');  // beyond what malloc serves from its heap: a mapping
              if (::write(STDERR_FILENO, "", 0) != 0) return 1;
              // A plain thread (the sanitizers' type checks of std::thread look beyond the lock).
              pthread_t thread;
              static size_t seen = 0;
              seen = big.size();
              if (::pthread_create(
                      &thread, nullptr,
                      [](void*) -> void* {
                        seen >>= 20;
                        return nullptr;
                      },
                      nullptr) != 0)
                return 2;
              ::pthread_join(thread, nullptr);
              return seen == 64 ? 0 : 3;
            }),
            0);
}

}  // namespace
