#pragma once
// Resumable routines on an owner component.
//
// A routine is an object with a step operation: each step returns the wait it is suspended
// on (or Wait::done()). The first step runs inside startRoutine; each later step runs when
// its wait releases it. A routine is dropped when its owner is destroyed or the owner's object
// is deactivated; disabling the component alone does not stop it.
//
// When waits release, within a frame:
//   nextFrame()        in the routine pass of the next frame (after every onFrame)
//   seconds(t)         in the first routine pass at which scaled time has advanced by >= t
//                      since the wait began (never while the time scale stays 0)
//   realSeconds(t)     the same on unscaled time
//   endOfFrame()       after the frame is drawn (the end-of-frame pass of this frame, or of the
//                      next one when requested during the end-of-frame pass)
//   until(pred)        in the first routine pass in which pred() is true
// A wait started during a routine pass is never released in that same pass.
//
// The C++20 adapter: a function returning ls::Task can `co_await ls::Wait::seconds(0.5f);`.
// Coroutine parameters are copied into the frame, but lambda captures are not: write routines
// as free or member functions taking what they need by value.
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "ls/engine/coroutine.hpp"
#include "ls/engine/handle.hpp"

namespace ls {

class Component;

struct Wait {
  enum class Kind { Done, NextFrame, Seconds, RealSeconds, EndOfFrame, Until };
  Kind kind = Kind::Done;
  float duration = 0;  // seconds, for Seconds and RealSeconds
  std::function<bool()> until;

  static Wait done() { return {}; }
  static Wait nextFrame() { return {Kind::NextFrame, 0, {}}; }
  static Wait seconds(float s) { return {Kind::Seconds, s, {}}; }
  static Wait realSeconds(float s) { return {Kind::RealSeconds, s, {}}; }
  static Wait endOfFrame() { return {Kind::EndOfFrame, 0, {}}; }
  static Wait untilTrue(std::function<bool()> pred) { return {Kind::Until, 0, std::move(pred)}; }
  bool isDone() const { return kind == Kind::Done; }
};

class Routine {
 public:
  virtual ~Routine() = default;
  /// Runs one step and returns the wait before the next one (Wait::done() to finish).
  virtual Wait step() = 0;
};

/// Identifies a started routine; empty once it finished or was dropped.
struct RoutineHandle {
  uint64_t id = 0;
  bool operator==(const RoutineHandle&) const = default;
};

// --- C++20 coroutine adapter -----------------------------------------------------------------

class Task final : public Routine {
 public:
  struct promise_type {
    Wait pending;
    std::exception_ptr error;
    Task get_return_object() { return Task(co::coroutine_handle<promise_type>::from_promise(*this)); }
    co::suspend_always initial_suspend() noexcept { return {}; }
    co::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
    auto await_transform(Wait w) {
      pending = std::move(w);
      return co::suspend_always{};
    }
  };
  explicit Task(co::coroutine_handle<promise_type> h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() override {
    if (h_) h_.destroy();
  }
  Wait step() override;

 private:
  co::coroutine_handle<promise_type> h_;
};

/// Starts a routine on `owner`: runs its first step now.
RoutineHandle startRoutine(Component& owner, std::unique_ptr<Routine> routine);
RoutineHandle startRoutine(Component& owner, Task task);
void stopRoutine(RoutineHandle handle);
void stopAllRoutines(Component& owner);
bool isRoutineRunning(RoutineHandle handle);
size_t runningRoutineCount();

}  // namespace ls
