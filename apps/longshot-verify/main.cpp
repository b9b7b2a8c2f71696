// longshot-verify: replays uploaded runs for the game server. It loads the level, locks itself
// down (no files, no network, no new processes), says hello on standard output and answers each
// request read on standard input with a verdict, until its input ends.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "ls/core/log.hpp"
#include "ls/util/game_debug.hpp"
#include "ls/verify/sandbox.hpp"
#include "ls/verify/verifier.hpp"

namespace {

constexpr const char* kUsage =
    "usage: longshot-verify [--content DIR]\n"
    "\n"
    "A verifier process of longshot-server, which starts it with its limits and talks to it over\n"
    "standard input and output (length-prefixed frames: a hello with the game version, then one\n"
    "verdict per run). It loads the level, then locks itself down: from then on it opens no file\n"
    "and no socket and starts no process. Warnings go to standard error; at the end one line says\n"
    "how many runs it verified. For a verdict on one run file, use longshot-sim verify RUN.json.\n"
    "\n"
    "  --content DIR  the content folder (default: the installed or the build's content)\n"
    "\n"
    "Exit status: 0 when its input ended, 1 when the level cannot be loaded, the lock cannot be\n"
    "installed or the pipe breaks, 2 on a bad command line.\n";

int usageError(std::string_view message) {
  std::fprintf(stderr, "longshot-verify: %.*s\n\n%s", static_cast<int>(message.size()), message.data(),
               kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ls::verify::VerifierOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--content") {
      if (i + 1 >= argc) return usageError("--content needs a folder");
      options.contentDir = argv[++i];
      continue;
    }
    return usageError("unknown argument " + std::string(arg));
  }
  if (::isatty(STDOUT_FILENO))
    return usageError("standard output is a terminal: the server starts this program");

  // The answers get a descriptor of their own and standard output becomes standard error, so
  // that nothing the game prints can fall into the protocol's stream.
  const int answers = ::dup(STDOUT_FILENO);
  if (answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "longshot-verify: standard output cannot be moved: %s\n", std::strerror(errno));
    return 1;
  }
  longshot::GameDebug::SetEnabled(false);
  // Every battle logs its start and result; only what goes wrong reaches the server's log, and a
  // warning that each battle repeats (the result popup no headless battle shows) only once.
  ls::log::setSink([](ls::log::Level level, std::string_view line) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> seen;
    if (level == ls::log::Level::Info) return;
    {
      std::lock_guard lock(mutex);
      if (seen.contains(line)) return;
      if (seen.size() < 256) seen.emplace(line);
    }
    std::fprintf(stderr, "longshot-verify[%d]: %.*s\n", static_cast<int>(::getpid()),
                 static_cast<int>(line.size()), line.data());
  });
  ls::verify::Verifier verifier(options);
  if (!verifier.ready()) {
    std::fprintf(stderr, "longshot-verify: %s\n", verifier.why().c_str());
    return 1;
  }
  std::string why;
  if (!ls::verify::lockDown(why)) {
    std::fprintf(stderr, "longshot-verify: %s\n", why.c_str());
    return 1;
  }
  const ls::verify::Served served = ls::verify::serve(verifier, STDIN_FILENO, answers);
  std::fprintf(stderr, "longshot-verify[%d]: %llu runs verified (%llu accepted)%s%s\n",
               static_cast<int>(::getpid()), static_cast<unsigned long long>(served.runs),
               static_cast<unsigned long long>(served.accepted),
               served.error.empty() ? "" : "; stopped: ", served.error.c_str());
  return served.status;
}
