#pragma once
// Verification of uploaded runs, off the server's own process: a RunVerifier takes a run and
// later says what re-simulating it found. The server's is a VerifierPool, a few verifier
// processes (longshot-verify: the headless battle) it starts with limits and talks to over
// pipes, so that no battle and no drawing is linked into the server, and a run that crashes or
// hangs a battle costs a process, never the server.
//
// Each process is started with an address-space limit and no core dumps, dies with the server,
// and locks itself down once its level is loaded (no files, no network, no new processes). A
// run gets a CPU-time deadline, measured on the process's own CPU clock, and a wall-clock
// deadline beside it (a process that sleeps or is starved). A process that crashes, breaks the
// protocol or misses a deadline is killed and replaced, and so is every process after
// runsPerProcess runs; the run it had gets Outcome::Failed (the upload is tried again later).
//
// Thread safety: submit() may be called from many threads at once; `done` runs on a pool thread
// (or, for Busy, on the caller's) and must not block.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ls/wire/verdict.hpp"

namespace ls::server {

struct VerifyResult {
  enum class Outcome {
    /// The verifier's verdict.
    Verdict,
    /// Nothing was verified: every process is busy and the queue is full.
    Busy,
    /// The process verifying it crashed or missed its deadline, or none could be started.
    Failed,
  };
  Outcome outcome = Outcome::Failed;
  wire::Verdict verdict;
  /// Why it failed (for the log).
  std::string why;
};

class RunVerifier {
 public:
  virtual ~RunVerifier() = default;
  /// Verifies `run` (at most wire::kMaxVerifyRunBytes) uploaded with `gameVersion`; `done` gets
  /// the result exactly once.
  virtual void submit(int32_t gameVersion, std::string run, std::function<void(VerifyResult)> done) = 0;
  /// False while no verifier is running (none could be started): uploads cannot be taken.
  virtual bool healthy() const = 0;
};

struct VerifierPoolOptions {
  /// The verifier program and its arguments.
  std::vector<std::string> command;
  /// Processes at once; 0: one per core this process may use, at most 8.
  int processes = 0;
  /// Runs waiting for a process beyond those being verified; 0: 64 per process.
  size_t queue = 0;
  /// CPU time one run may take (a 60-second run takes under 10 ms).
  int cpuMsPerRun = 2000;
  /// Wall-clock time one run may take, whatever its CPU time.
  int wallMsPerRun = 10000;
  /// Time for a new process to load its level and say hello.
  int startMs = 30000;
  /// Address space of each process.
  size_t memoryBytes = size_t{1} << 30;
  /// Runs after which a process is replaced by a fresh one.
  int runsPerProcess = 1000;
};

struct VerifierPoolCounters {
  /// Runs waiting for a process now.
  size_t waiting = 0;
  uint64_t runs = 0;
  uint64_t accepted = 0;
  uint64_t busy = 0;
  /// Processes started, and those that crashed, broke the protocol or missed a deadline.
  uint64_t started = 0;
  uint64_t crashed = 0;
  uint64_t timedOut = 0;
};

class VerifierPool final : public RunVerifier {
 public:
  /// Starts the processes and waits for the first one's hello; none (and why) when it cannot be
  /// started or says no hello in time.
  static std::unique_ptr<VerifierPool> start(VerifierPoolOptions options, std::string* error = nullptr);
  ~VerifierPool() override;
  VerifierPool(const VerifierPool&) = delete;
  VerifierPool& operator=(const VerifierPool&) = delete;

  void submit(int32_t gameVersion, std::string run, std::function<void(VerifyResult)> done) override;
  bool healthy() const override;

  /// The game version whose level the processes hold (from their hello).
  int32_t gameVersion() const;
  VerifierPoolCounters counters() const;
  /// Process ids of the processes running now (tests, benchmarks).
  std::vector<int> processIds() const;
  const VerifierPoolOptions& options() const;

  struct Impl;

 private:
  explicit VerifierPool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// The verifier program beside the running server: longshot-verify in the same folder.
std::string defaultVerifierProgram();

}  // namespace ls::server
