#pragma once
// RunOutbox: won runs on their way to the game server. A run is written to the outbox folder
// before it is sent and leaves it only once the server has taken it or said it never will, so
// a run outlives a server that is down, a time-out, a crash or a closed game:
//   - each run is one file, <folder>/run-<local ticks, 20 digits>-<8 hex digits>.json, written
//     whole (a reader never sees half of one);
//   - a submitted run is sent at once; runs that wait go oldest first, one at a time, on the
//     first frame of a game (the next start) and whenever the server answers any request;
//     after a failed attempt the next waits retrySeconds, doubled after every further failure
//     up to maxRetrySeconds;
//   - a game that sends a run holds a lock on its file, so two games on one data folder never
//     send the same run at once (the server also stores a run sent twice only once);
//   - a run the server can never take (it answers RUN_REJECTED, or HTTP 400 or 413) is dropped
//     with one log line;
//   - the outbox is bounded: beyond maxRuns runs or maxBytes bytes the oldest go, with one log
//     line; a run longer than maxRunBytes is not kept (the server takes at most 1 MiB);
//   - a folder that cannot be written keeps the run in memory for as long as the game runs, and
//     says so once.
// Main thread only (the request client's completions arrive there).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ls::app {

struct RunOutboxOptions {
  /// Where the runs wait (made when the first run is kept).
  std::string folder;
  size_t maxRuns = 50;
  size_t maxBytes = 32u * 1024u * 1024u;
  size_t maxRunBytes = 2u * 1024u * 1024u;
  double retrySeconds = 15;
  double maxRetrySeconds = 300;
};

class RunOutbox : public std::enable_shared_from_this<RunOutbox> {
 public:
  /// How the first attempt of a submitted run ended.
  enum class Outcome {
    Uploaded,  // the server took it
    Saved,     // it waits on disk for a later attempt
    InMemory,  // it waits, but only while this game runs (the folder cannot be written)
    Refused,   // the server can never take it: it is dropped
  };
  using Told = std::function<void(Outcome)>;

  explicit RunOutbox(RunOutboxOptions options);
  ~RunOutbox();
  RunOutbox(const RunOutbox&) = delete;
  RunOutbox& operator=(const RunOutbox&) = delete;

  /// Keeps `run` (a replay text) and sends it; `told` hears once how that first attempt ended.
  void Submit(const std::string& run, Told told = {});
  /// Sends the oldest waiting run when none is on its way and no pause after a failure runs.
  /// The game root calls it every frame.
  void Pump();
  /// Ends the pause after a failure: the next Pump tries again (the server answered).
  void Wake();

  /// Runs that wait: on disk (this game's and those of earlier games) and in memory.
  size_t Waiting() const;
  const std::string& folder() const { return o_.folder; }

  /// What the result line says for an outcome (localized).
  static std::string OutcomeText(Outcome outcome);

 private:
  struct Entry {
    std::string name;  // file name, or a made-up one for a run kept in memory
    std::string run;   // the text of a run kept in memory; empty for one on disk
  };
  std::string newName() const;
  bool keepOnDisk(const std::string& name, const std::string& run);
  void enforceBound(const std::string& keep);
  std::deque<std::string> filesOnDisk() const;
  void send(const std::string& name, const std::string& run, int lockFd, Told told);
  void finish(const std::string& name, Outcome outcome);

  RunOutboxOptions o_;
  /// Runs waiting in memory only, oldest first.
  std::deque<Entry> memory_;
  /// Runs on their way, by name: the lock on their file (-1 for none).
  std::map<std::string, int> sending_;
  int failures_ = 0;
  std::chrono::steady_clock::time_point nextAttempt_{};
  /// The last look found nothing to send (until a run comes or Wake).
  bool idle_ = false;
  bool toldUnwritable_ = false;
  bool toldWaiting_ = false;
};

}  // namespace ls::app
