#pragma once
// The run verifier: the real headless battle, in the sniper role, replaying one uploaded run on
// the level of this build's game version with nobody shooting, and saying what the run does.
//
// A Verifier owns the process's runtime (one per process at a time). Its construction loads the
// content and plays one battle to warm every cache, so that later runs read no file; each run
// then loads the level afresh from memory, with the generator reseeded and the time scale reset,
// so that a run's verdict never depends on the runs before it.
//
// A run is accepted when the replayed body enters the finish at the tick of the run's last frame
// (the stop the finish records), at most lastFinishTick() ticks into the battle. It is refused,
// in this order of checks, for: another game version; a text that is no run; more frames than a
// battle has ticks; ticks that do not rise; frames past the limit; then, played, for a frame the
// joystick cannot record (a steering point not BaseRunner::kSteerAhead out from the body at its
// tick); for reaching the finish before its last frame, or not by it.
//
// Not thread safe: one verify() at a time, on the thread that made the Verifier.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ls/wire/verdict.hpp"

namespace ls::verify {

struct VerifierOptions {
  /// Content folder; empty: the installed or the build's content.
  std::string contentDir;
  /// Frame time the battle is stepped at. The body moves in physics steps, so every frame rate
  /// replays alike; the runtime's longest frame costs the least work per tick.
  float frameSeconds = 1.0f / 3.0f;
};

/// The last tick at which a battle can still see its runner finish: the 90-second countdown
/// ends at the close of the first frame past the limit, and a frame is at most the runtime's
/// longest frame.
int32_t lastFinishTick();

/// How far a recorded steering point may lie from kSteerAhead (the record's hundredths cut each
/// coordinate by less than 0.01, so at most 0.0174 units in all).
inline constexpr float kSteerTolerance = 0.025f;

class Verifier {
 public:
  explicit Verifier(const VerifierOptions& options = {});
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  /// False when the level could not be loaded (why() says why); verify() then refuses nothing
  /// and must not be called.
  bool ready() const;
  const std::string& why() const;
  /// The game version whose level this verifier holds.
  int32_t gameVersion() const;

  /// The verdict on `runText` uploaded with `gameVersion`.
  wire::Verdict verify(int32_t gameVersion, std::string_view runText);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

struct Served {
  /// 0 when the requests ended, 1 when reading or writing failed or the protocol was broken.
  int status = 0;
  uint64_t runs = 0;
  uint64_t accepted = 0;
  /// What went wrong (status 1).
  std::string error;
};

/// Answers verify requests read from `in` on `out` (the pipe protocol of ls/wire/verdict.hpp),
/// after a hello, until `in` ends or fails or breaks the protocol.
Served serve(Verifier& verifier, int in, int out);

}  // namespace ls::verify
