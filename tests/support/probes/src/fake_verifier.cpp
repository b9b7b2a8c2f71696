// fake_verifier: a stand-in for longshot-verify that speaks its pipe protocol without a battle,
// with the faults a verifier pool must survive, chosen by the tick of the run's last frame (ticks
// past the last one a battle can finish on, so that no real run picks one):
//   4591  the process aborts
//   4592  it computes forever (only a CPU-time deadline ends it)
//   4593  it waits forever (only a wall-clock deadline ends it)
//   4594  it answers with a frame that is no answer
//   4595  it answers another run
//   4596  a verdict "never-finishes"
//   4597  it allocates and touches 2 GiB (a memory limit ends it)
//   4598  accepted, its finish tick the address-space limit in MiB (-1: none), its tick the
//         core-dump limit, its detail the count of descriptors it holds above 2
// Any other run is accepted, finishing at its last frame's tick; a text that is no run record
// is "unreadable". Options: --version V (the hello's game version, default 18), --no-hello (it
// never says hello), --pid-file FILE (it appends its process id, so a test can count the
// processes started).
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "ls/wire/replay.hpp"
#include "ls/wire/verdict.hpp"

namespace {

bool writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

[[noreturn]] void forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

/// Descriptors open above standard error, not counting the one that lists them.
int openDescriptors() {
  int fds = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' && std::atoi(e->d_name) > 2 && std::atoi(e->d_name) != own) ++fds;
    ::closedir(d);
  }
  return fds;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t version = 18;
  bool hello = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--version" && i + 1 < argc) {
      version = std::atoi(argv[++i]);
    } else if (a == "--no-hello") {
      hello = false;
    } else if (a == "--pid-file" && i + 1 < argc) {
      if (FILE* f = std::fopen(argv[++i], "a")) {
        std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
        std::fclose(f);
      }
    } else {
      std::fprintf(stderr, "fake_verifier: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (!hello) forever();
  if (!writeAll(ls::wire::encodeHello(version))) return 1;
  ls::wire::FrameReader reader(ls::wire::kMaxRequestBody);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return 0;
    reader.feed({buf, static_cast<size_t>(n)});
    while (auto body = reader.next()) {
      std::string why;
      auto request = ls::wire::decodeRequest(*body, why);
      if (!request) return 1;
      ls::wire::VerifyAnswer answer;
      answer.id = request->id;
      auto read = longshot::ReadReplayText(request->run);
      if (!read.ok() || !read.record || read.record->frames.empty()) {
        answer.verdict.code = ls::wire::VerdictCode::Unreadable;
        if (!writeAll(ls::wire::encodeAnswer(answer))) return 1;
        continue;
      }
      const int32_t last = read.record->frames.back().tick;
      answer.verdict.code = ls::wire::VerdictCode::Finishes;
      answer.verdict.finishTick = last;
      switch (last) {
        case 4591:
          std::abort();
        case 4592: {
          volatile uint64_t x = 0;
          for (;;) x = x + 1;
        }
        case 4593:
          forever();
        case 4594:
          writeAll(ls::wire::encodeHello(version));
          continue;
        case 4595:
          answer.id = request->id + 1;
          break;
        case 4596:
          answer.verdict.code = ls::wire::VerdictCode::NeverFinishes;
          answer.verdict.finishTick = -1;
          answer.verdict.atTick = last;
          break;
        case 4597: {
          const size_t size = size_t{2} << 30;
          char* p = static_cast<char*>(std::malloc(size));
          if (!p) std::abort();
          for (size_t at = 0; at < size; at += 4096) p[at] = 1;
          break;
        }
        case 4598: {
          rlimit as{}, core{};
          ::getrlimit(RLIMIT_AS, &as);
          ::getrlimit(RLIMIT_CORE, &core);
          answer.verdict.finishTick =
              as.rlim_cur == RLIM_INFINITY ? -1 : static_cast<int32_t>(as.rlim_cur >> 20);
          answer.verdict.atTick = static_cast<int32_t>(core.rlim_cur);
          answer.verdict.detail = std::to_string(openDescriptors());
          break;
        }
        default:
          break;
      }
      if (!writeAll(ls::wire::encodeAnswer(answer))) return 1;
    }
    if (reader.failed()) return 1;
  }
}
