// The routine runner: starting, waits and their release, dropping with the owner.
#include "ls/engine/routine.hpp"

#include "ls/core/log.hpp"
#include "ls/engine/object.hpp"
#include "runtime_impl.hpp"

namespace ls {

// Runs resumable routines owned by components, in a main pass and an end-of-frame pass per frame.
// Each step returns a Wait, which beginWait stamps with the current frame, pass and clock, and
// which later passes test through released. Starting a routine runs its first step at once.
// Stopping or finishing only sets a dead flag, and compactRoutines frees the entry later, so a
// step can stop its own or another routine without shifting the list that is being walked. An
// exception from a task's body leaves through its step.
Wait Task::step() {
  if (!h_ || h_.done()) return Wait::done();
  h_.resume();
  if (h_.promise().error) std::rethrow_exception(std::exchange(h_.promise().error, nullptr));
  if (h_.done()) return Wait::done();
  return std::move(h_.promise().pending);
}

namespace {

void beginWait(RunningRoutine& r, Wait w) {
  auto& im = RuntimeAccess::impl();
  r.wait = std::move(w);
  r.issuedFrame = im.clock.frameCount;
  r.issuedPass = im.routinePass;
  // Real-time waits use the unscaled clock, so they run on while the time scale is 0.
  r.waitBegin = r.wait.kind == Wait::Kind::RealSeconds ? im.clock.unscaledTime : im.clock.time;
}

bool ownerAlive(const RunningRoutine& r) {
  Component* c = r.owner.get();
  return c && !c->destroyRequested() && c->object().activeInHierarchy();
}

bool released(const RunningRoutine& r, bool endOfFramePass) {
  auto& im = RuntimeAccess::impl();
  const Clock& clk = im.clock;
  if (r.issuedPass != 0 && r.issuedPass == im.routinePass) return false;  // not in its own pass
  switch (r.wait.kind) {
    case Wait::Kind::EndOfFrame:
      // Needs no later frame: a wait issued in frame 10's main pass ends in frame 10's end pass,
      // one issued in that end pass ends in frame 11's.
      return endOfFramePass;
    case Wait::Kind::Done:
      return false;
    default:
      break;
  }
  // All other waits end only in the main pass of a later frame, so even a wait of 0 seconds costs
  // a frame.
  if (endOfFramePass || r.issuedFrame >= clk.frameCount) return false;
  switch (r.wait.kind) {
    case Wait::Kind::NextFrame:
      return true;
    case Wait::Kind::Seconds:
      // A small tolerance absorbs the float sum of frame times (15 × 1/30 s is 0.5 s).
      return clk.time - r.waitBegin + 1e-6 >= r.wait.duration;
    case Wait::Kind::RealSeconds:
      return clk.unscaledTime - r.waitBegin + 1e-6 >= r.wait.duration;
    case Wait::Kind::Until:
      return !r.wait.until || r.wait.until();
    default:
      return false;
  }
}

void runPass(bool endOfFrame) {
  auto& im = RuntimeAccess::impl();
  im.routinePass = ++im.routinePassCount;
  if (!endOfFrame) {
    // Asynchronous loads complete at the start of a later frame's routine pass.
    auto loads = std::move(im.asyncLoads);
    // Loads requested while others complete go to this emptied list, not the one being walked.
    im.asyncLoads.clear();
    for (auto& l : loads) {
      if (l.issuedFrame >= im.clock.frameCount) {
        im.asyncLoads.push_back(std::move(l));
        continue;
      }
      RuntimeAccess::completeAsync(*l.op, l.path);
    }
  }
  // Routines started during the pass are appended and wait for a later pass.
  const size_t n = im.routines.size();
  for (size_t i = 0; i < n; ++i) {
    RunningRoutine* r = im.routines[i].get();
    if (r->dead) continue;
    if (!ownerAlive(*r)) {
      // An inactive owner ends the routine for good; activating it again does not resume it.
      r->dead = true;
      continue;
    }
    if (!released(*r, endOfFrame)) continue;
    Wait w = r->routine->step();
    r = im.routines[i].get();  // the vector may have grown during the step
    if (r->dead) continue;     // stopped from inside its own step
    if (w.isDone()) {
      r->dead = true;
    } else {
      beginWait(*r, std::move(w));
    }
  }
  // Zero means that no pass is running; waits issued now are exempt from the own-pass test.
  im.routinePass = 0;
}

}  // namespace

void RuntimeAccess::routinePassMain() {
  runPass(false);
}
void RuntimeAccess::routinePassEndOfFrame() {
  runPass(true);
}

// Must not run during a pass or a step: it frees routines and shifts the indices runPass uses.
void RuntimeAccess::compactRoutines() {
  auto& v = impl().routines;
  std::erase_if(v, [](const std::unique_ptr<RunningRoutine>& r) { return r->dead; });
}

void RuntimeAccess::dropRoutinesOf(const Component& owner) {
  for (auto& r : impl().routines)
    if (r->owner.get() == &owner) r->dead = true;
}

RoutineHandle startRoutine(Component& owner, std::unique_ptr<Routine> routine) {
  LS_ASSERT(routine, "startRoutine needs a routine");
  auto& im = RuntimeAccess::impl();
  if (!owner.object().activeInHierarchy() || owner.destroyRequested()) {
    log::warning("a routine cannot start on '" + owner.object().name() + "': its object is inactive");
    return {};
  }
  auto r = std::make_unique<RunningRoutine>();
  r->id = im.nextRoutineId++;
  r->owner = Ref<Component>(&owner);
  r->routine = std::move(routine);
  // Stays valid if the step starts more routines, since the vector moves only the owning pointers.
  RunningRoutine* raw = r.get();
  im.routines.push_back(std::move(r));
  // The first step runs inside this call.
  Wait w = raw->routine->step();
  if (w.isDone()) {
    raw->dead = true;
    return {};
  }
  if (raw->dead) return {};
  beginWait(*raw, std::move(w));
  return {raw->id};
}

RoutineHandle startRoutine(Component& owner, Task task) {
  return startRoutine(owner, std::make_unique<Task>(std::move(task)));
}

void stopRoutine(RoutineHandle handle) {
  if (handle.id == 0) return;
  for (auto& r : RuntimeAccess::impl().routines)
    if (r->id == handle.id) r->dead = true;
}

void stopAllRoutines(Component& owner) {
  RuntimeAccess::dropRoutinesOf(owner);
}

bool isRoutineRunning(RoutineHandle handle) {
  if (handle.id == 0) return false;
  // Also false for an inactive owner whose entry is not yet marked dead; runningRoutineCount still
  // counts that entry.
  for (auto& r : RuntimeAccess::impl().routines)
    if (r->id == handle.id) return !r->dead && ownerAlive(*r);
  return false;
}

size_t runningRoutineCount() {
  size_t n = 0;
  for (auto& r : RuntimeAccess::impl().routines)
    if (!r->dead) ++n;
  return n;
}

}  // namespace ls
