#include "ls/server/sample_runs.hpp"

#include <algorithm>

#include "ls/server/validation.hpp"
#include "ls/wire/replay.hpp"

namespace ls::server {
namespace {

using Frame = longshot::ReplayData::Frame;

Frame steer(int tick, int x, int y, int z) {
  Frame f;
  f.tick = tick;
  f.state = longshot::RunnerState::run;
  f.runData = Frame::RunData{{x, y, z}};
  return f;
}

Frame stopAt(int tick) {
  Frame f;
  f.tick = tick;
  return f;
}

}  // namespace

std::string sampleRun(int seed, int frames) {
  frames = std::max(2, frames);
  longshot::ReplayData run;
  int tick = 1 + seed % 7;
  // The first point carries the seed (two coordinates, each within bounds), so that runs
  // of different seeds never share a text.
  run.frames.push_back(steer(tick, seed % 99999, (seed / 99999) % 99999, 0));
  for (int i = 1; i < frames - 1; ++i) {
    tick += 1 + (seed + i) % 3;
    run.frames.push_back(steer(tick, (seed + i * 37) % 90000, i * 10, -(i * 37 % 1000)));
  }
  run.frames.push_back(stopAt(tick + 1));
  return longshot::ToReplayText(run);
}

std::string sampleRunOfSize(size_t bytes, int seed) {
  const int frames = std::max(1, static_cast<int>(bytes / 60));
  longshot::ReplayData run;
  for (int i = 0; i < frames; ++i) {
    const int tick = static_cast<int>(int64_t{i} * 4500 / (frames + 1));
    run.frames.push_back(
        steer(tick, (i * 7919 + seed) % 99999, (i * 31 + seed / 99999) % 5000, -(i * 13) % 99999));
  }
  run.frames.push_back(stopAt(4500));
  return longshot::ToReplayText(run);
}

std::string sampleStopOnlyRun(int seed) {
  longshot::ReplayData run;
  run.frames.push_back(stopAt(seed % 4600));
  return longshot::ToReplayText(run);
}

RunUpload shownUpload(RunUpload upload) {
  upload.verdict = kShownVerdict;
  if (upload.verifiedTick < 0) upload.verifiedTick = upload.finishTick;
  return upload;
}

namespace {
class AcceptingVerifier final : public RunVerifier {
 public:
  void submit(int32_t, std::string run, std::function<void(VerifyResult)> done) override {
    VerifyResult r;
    r.outcome = VerifyResult::Outcome::Verdict;
    const RunCheck check = validateRun(run);
    r.verdict.code = check.ok ? wire::VerdictCode::Finishes : wire::VerdictCode::Unreadable;
    r.verdict.finishTick = check.ok ? check.lastTick : -1;
    done(std::move(r));
  }
  bool healthy() const override { return true; }
};
}  // namespace

std::shared_ptr<RunVerifier> acceptingVerifier() {
  return std::make_shared<AcceptingVerifier>();
}

}  // namespace ls::server
