#pragma once
// The runtime: one per process at a time. It owns every scene object, runs the main loop and
// keeps the clocks.
//
// One frame (Runtime::frame):
//   1. a pending scene load completes (objects of the old scenes are destroyed, the new scene's
//      objects are read, modules prepare for them (the navigation mesh), then their
//      onCreate/onEnable run)
//   2. input is polled from the input source
//   3. start pass: onStart of every component that became enabled and active since the last one
//   4. zero or more fixed physics steps: onPhysicsStep of all, then each physics module's step
//      (collision world, trigger events)
//   5. onFrame of all
//   6. routine pass (nextFrame, seconds, realSeconds, until waits)
//   7. onAfterFrame of all
//   8. draw hook
//   9. end-of-frame waits
//  10. deferred destruction
// Components and objects created during a frame are started in the next frame's start pass.
// Within a pass, components run in the order in which they started.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ls/engine/object.hpp"

namespace ls {

class InputSource;

/// Clocks of the current frame. Inside a physics step deltaTime() is the step length.
class Time {
 public:
  static float deltaTime();
  static float unscaledDeltaTime();
  /// Scaled seconds since the runtime started (at the start of this frame, or of this step).
  static double time();
  static double unscaledTime();
  static float timeScale();
  static void setTimeScale(float scale);
  static float fixedDeltaTime();
  static void setFixedDeltaTime(float step);
  static uint64_t frameCount();
  static bool inPhysicsStep();
};

/// A module that runs inside the physics step after every onPhysicsStep (the collision world),
/// or every frame (navigation agents). Modules register themselves with the runtime.
class RuntimeModule {
 public:
  virtual ~RuntimeModule() = default;
  virtual void physicsStep(float /*dt*/) {}
  virtual void frame(float /*dt*/) {}
  /// Called before a scene's objects are destroyed on a scene load.
  virtual void sceneUnloading() {}
  /// Called when a loading scene's objects exist, placed and with their fields read, before
  /// any of their creation hooks run: what components ask of a module at creation (a
  /// navigation mesh, say) must be ready by then. Objects are not yet active in the hierarchy.
  virtual void sceneObjectsReady(Scene& /*scene*/) {}
  /// Called after a scene has finished loading (every creation hook has run).
  virtual void sceneLoaded(Scene& /*scene*/) {}
};

struct RuntimeOptions {
  /// Folder with scenes/ and resources/ (default: an installed copy's content beside the program,
  /// else the repository's content/).
  std::string contentDir;
  /// Fixed step length in seconds.
  float fixedDeltaTime = 0.02f;
  /// Frame time cap: a long frame runs at most this much scaled game time.
  float maximumDeltaTime = 1.0f / 3.0f;
  /// Folder of the preferences file; empty: $XDG_DATA_HOME/longshot (or ~/.local/share/longshot).
  std::string dataDir;
  /// Scene files and navigation bakes read once stay in memory for the runtime's life, so that
  /// loading a scene again reads no file (a process that locks itself out of files once its
  /// content is loaded). Off, each load reads the files as they are now.
  bool keepSceneFiles = false;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static Runtime& get();
  static bool exists();

  const RuntimeOptions& options() const { return options_; }
  /// A number of this runtime's life, unique within the process and never 0: code that keeps
  /// state across runtimes (tests make several) tells a new run from the last one by it.
  uint64_t serial() const { return serial_; }

  /// Runs one frame with the given unscaled frame time (hand-stepped loop).
  void frame(float unscaledDt);
  /// Runs `count` frames of `dt` each.
  void frames(int count, float dt);
  /// Runs from the real clock until quit is requested (or maxFrames, when > 0), pacing to the
  /// target frame rate; returns the number of frames run.
  uint64_t run(uint64_t maxFrames = 0);

  /// The draw hook runs in step 8 of every frame.
  void setDrawHook(std::function<void()> hook) { drawHook_ = std::move(hook); }
  void setInputSource(std::shared_ptr<InputSource> source);
  InputSource* inputSource() const { return input_.get(); }
  /// The input source itself, for a stand-in that reads it on and gives it back.
  std::shared_ptr<InputSource> sharedInputSource() const { return input_; }
  void addModule(std::shared_ptr<RuntimeModule> module);
  const std::vector<std::shared_ptr<RuntimeModule>>& modulesForScenes() const { return modules_; }
  template <class T>
  T* module() const {
    for (auto& m : modules_)
      if (auto* t = dynamic_cast<T*>(m.get())) return t;
    return nullptr;
  }

  // Application settings the game sets.
  int targetFrameRate() const { return targetFrameRate_; }
  void setTargetFrameRate(int fps) { targetFrameRate_ = fps; }
  bool vsync() const { return vsync_; }
  void setVsync(bool on) { vsync_ = on; }
  void requestQuit() { quitRequested_ = true; }
  bool quitRequested() const { return quitRequested_; }

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  RuntimeOptions options_;
  uint64_t serial_;
  std::unique_ptr<Impl> impl_;
  std::function<void()> drawHook_;
  std::shared_ptr<InputSource> input_;
  std::vector<std::shared_ptr<RuntimeModule>> modules_;
  int targetFrameRate_ = -1;
  bool vsync_ = false;
  bool quitRequested_ = false;
};

}  // namespace ls
