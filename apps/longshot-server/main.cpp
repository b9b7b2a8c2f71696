// longshot-server: stores finished runs and hands them out to snipers.
//
// Reads its settings (flags, then LONGSHOT_SERVER_* variables), opens the run store, binds,
// prints one "listening on HOST:PORT" line on standard output (tests and scripts wait for
// it) and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ls/core/log.hpp"
#include "ls/server/config.hpp"
#include "ls/server/http_server.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/service.hpp"

#ifndef LONGSHOT_CONTENT_DIR
#define LONGSHOT_CONTENT_DIR "content"
#endif

namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ls::server;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = parseServerConfig(
      args, [](const char* n) { return std::getenv(n); }, LONGSHOT_CONTENT_DIR);
  if (parsed.help) {
    std::fputs(serverUsage().c_str(), stdout);
    return 0;
  }
  if (!parsed.config) {
    std::fprintf(stderr, "longshot-server: %s\n(see --help)\n", parsed.error.c_str());
    return 2;
  }
  ServerConfig& cfg = *parsed.config;

  // Signals are taken by a watcher thread with sigwait, so every other thread has them
  // blocked and a signal never lands inside the server's own code.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::string seed;
  if (!readFile(cfg.seedRunPath, seed)) {
    ls::log::error("longshot-server: cannot read the seed run " + cfg.seedRunPath);
    return 1;
  }
  std::shared_ptr<RunStore> store = openRunStore(cfg.db, cfg.store);
  if (!store) return 1;  // openRunStore logged why
  std::string error;
  auto service = Service::create(store, ls::wire::Aes(cfg.key), seed, cfg.service, &error);
  if (!service) {
    ls::log::error("longshot-server: " + error);
    return 1;
  }
  HttpServer server(*service, cfg.http);
  if (!server.bind(&error)) {
    ls::log::error("longshot-server: " + error);
    return 1;
  }
  ls::log::info("longshot-server: store " + redactLocation(cfg.db) + ", " + std::to_string(store->count()) +
                " runs");
  std::printf("longshot-server: listening on %s:%d\n", cfg.http.host.c_str(), server.port());
  std::fflush(stdout);

  std::thread watcher([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    if (sig != 0) server.stop();
  });
  const bool ok = server.run();
  // run() may also end on its own (listening socket failure): release the watcher.
  // The watcher waits for SIGTERM in sigwait: this wakes it, it does not kill it.
  pthread_kill(watcher.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  watcher.join();
  ls::log::info("longshot-server: stopped");
  return ok ? 0 : 1;
}
