// fake_verifier: a stand-in for longshot-verify that speaks its pipe protocol without a battle,
// with the faults a verifier pool must survive. A run is answered by what its text contains:
//   "crash"    the process aborts
//   "spin"     it computes forever (only a CPU-time deadline ends it)
//   "sleep"    it waits forever (only a wall-clock deadline ends it)
//   "garbage"  it answers with a frame that is no answer
//   "wrongid"  it answers another run
//   "refuse"   a verdict "never-finishes"
//   "hog"      it allocates and touches 2 GiB (a memory limit ends it)
//   "limits"   accepted, its finish tick the address-space limit in MiB (-1: none) and its tick
//              the core-dump limit; the detail is the count of descriptors it holds above 2
// and any other run is accepted, its finish tick the length of its text. Options: --version V
// (the hello's game version, default 18), --no-hello (it never says hello), --pid-file FILE
// (it appends its process id, so a test can count the processes started).
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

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
  if (!hello) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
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
      const std::string& run = request->run;
      if (run.find("crash") != std::string::npos) std::abort();
      if (run.find("spin") != std::string::npos) {
        volatile uint64_t x = 0;
        for (;;) x = x + 1;
      }
      if (run.find("sleep") != std::string::npos) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      if (run.find("garbage") != std::string::npos) {
        writeAll(ls::wire::encodeHello(version));
        continue;
      }
      if (run.find("hog") != std::string::npos) {
        const size_t size = size_t{2} << 30;
        char* p = static_cast<char*>(std::malloc(size));
        if (!p) std::abort();
        for (size_t at = 0; at < size; at += 4096) p[at] = 1;
      }
      ls::wire::VerifyAnswer answer;
      answer.id = run.find("wrongid") != std::string::npos ? request->id + 1 : request->id;
      if (run.find("limits") != std::string::npos) {
        rlimit as{}, core{};
        ::getrlimit(RLIMIT_AS, &as);
        ::getrlimit(RLIMIT_CORE, &core);
        int fds = 0;
        if (DIR* d = ::opendir("/proc/self/fd")) {
          const int own = ::dirfd(d);
          while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) > 2 && std::atoi(e->d_name) != own) ++fds;
          ::closedir(d);
        }
        answer.verdict.code = ls::wire::VerdictCode::Finishes;
        answer.verdict.finishTick =
            as.rlim_cur == RLIM_INFINITY ? -1 : static_cast<int32_t>(as.rlim_cur >> 20);
        answer.verdict.atTick = static_cast<int32_t>(core.rlim_cur);
        answer.verdict.detail = std::to_string(fds);
      } else if (run.find("refuse") != std::string::npos) {
        answer.verdict.code = ls::wire::VerdictCode::NeverFinishes;
      } else {
        answer.verdict.code = ls::wire::VerdictCode::Finishes;
        answer.verdict.finishTick = static_cast<int32_t>(run.size());
      }
      if (!writeAll(ls::wire::encodeAnswer(answer))) return 1;
    }
    if (reader.failed()) return 1;
  }
}
