// The verifier's system-call filter: a list of what a running battle and its pipes need, all
// else refused with EPERM (a refusal rather than a kill, so that code which tries something
// anyway logs its failure and the run still gets its verdict).
#include "ls/verify/sandbox.hpp"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

namespace ls::verify {

namespace {

/// Calls that touch nothing outside the process (or only descriptors it already holds).
constexpr int kAllowed[] = {
    // descriptors already open: the request pipe, the answer pipe, standard error
    SCMP_SYS(read),
    SCMP_SYS(write),
    SCMP_SYS(readv),
    SCMP_SYS(writev),
    SCMP_SYS(pread64),
    SCMP_SYS(pwrite64),
    SCMP_SYS(close),
    SCMP_SYS(fstat),
    SCMP_SYS(lseek),
    SCMP_SYS(fcntl),
    SCMP_SYS(dup),
    SCMP_SYS(poll),
    SCMP_SYS(ppoll),
    SCMP_SYS(select),
    SCMP_SYS(pselect6),
    SCMP_SYS(epoll_wait),
    SCMP_SYS(epoll_pwait),
    SCMP_SYS(epoll_ctl),
    // memory (executable mappings are refused below)
    SCMP_SYS(brk),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(madvise),
    // threads, their waits and their ends
    SCMP_SYS(futex),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(get_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(gettid),
    SCMP_SYS(getpid),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
    SCMP_SYS(restart_syscall),
    // clocks and sleeps
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(nanosleep),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(time),
    SCMP_SYS(getrusage),
    SCMP_SYS(times),
    // signals (an abort raises one at itself)
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(tgkill),
    SCMP_SYS(tkill),
    SCMP_SYS(getrandom),
};

}  // namespace

bool lockDown(std::string& why) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    why = std::string("no-new-privileges: ") + std::strerror(errno);
    return false;
  }
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (!ctx) {
    why = "the system-call filter could not be made";
    return false;
  }
  int rc = 0;
  for (int call : kAllowed) rc = rc ? rc : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
  // Memory may be mapped and protected, but never executable: no code arrives after the start.
  for (int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
    rc = rc ? rc : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  // The status of a descriptor already held, as the C library asks it of standard output (with
  // the empty-path flag; a path given with that flag yields its status, never its content).
  rc = rc ? rc
          : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                             SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
  // Threads, not processes. The newer clone3 passes its flags in memory a filter cannot read, so
  // it is refused as unknown and the C library falls back to clone.
  rc = rc ? rc
          : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                             SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  rc = rc ? rc : seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  if (rc == 0) rc = seccomp_load(ctx);
  seccomp_release(ctx);
  if (rc != 0) {
    why = std::string("the system-call filter could not be installed: ") + std::strerror(-rc);
    return false;
  }
  return true;
}

}  // namespace ls::verify
