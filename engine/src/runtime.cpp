// The runtime: object ownership, component lifecycle, the frame loop, clocks, deferred
// destruction and scene switching.
//
// Sections: access, lifecycle, destruction, frame loop, Time, Runtime.
#include "ls/engine/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "ls/core/install.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/content.hpp"
#include "runtime_impl.hpp"

namespace ls {

namespace {
// Owns the scene objects and drives their components frame by frame. Runtime::frame advances the
// clock, then runs scene loading, input, starts, physics, frame hooks, routines, drawing and
// destruction in a fixed order. RuntimeAccess::refresh brings a component in line with its
// object's state; a newly live one passes through the start queue into the per-hook lists that
// dispatch walks. Hooks may change all of this while it is being walked, so list entries are only
// nulled and routines only flagged until the frame's end. Access goes through one global pointer,
// so a single runtime can exist at a time.
Runtime* gRuntime = nullptr;
std::atomic<uint64_t> gNextSerial{1};

constexpr int kListOf[3] = {0, 1, 2};
// List 0 holds the frame hooks, 1 the physics steps, 2 the after-frame hooks. Runtime::frame
// passes these numbers to dispatch, so both must change together.
constexpr uint32_t kHookOfList[3] = {kHookFrame, kHookPhysicsStep, kHookAfterFrame};
}  // namespace

// --- access ----------------------------------------------------------------------------------

Runtime::Impl& RuntimeAccess::impl() {
  LS_ASSERT(gRuntime, "no runtime: create an ls::Runtime first");
  return gRuntime->impl();
}

SceneObject* RuntimeAccess::newObject(std::string name) {
  auto& im = impl();
  auto o = std::unique_ptr<SceneObject>(new SceneObject());
  o->name_ = std::move(name);
  // Remembers the slot so that releaseOwned can find the object without a search.
  o->ownerIndex_ = static_cast<uint32_t>(im.owned.size());
  SceneObject* raw = o.get();
  im.owned.push_back(std::move(o));
  return raw;
}

void RuntimeAccess::releaseOwned(SceneObject& object) {
  auto& owned = impl().owned;
  uint32_t i = object.ownerIndex_;
  LS_ASSERT(i < owned.size() && owned[i].get() == &object, "object ownership table out of step");
  // Fills the gap with the last entry: releasing slot 1 of 5 moves slot 4 into it and sets that
  // object's index to 1. The doomed object is destroyed only after the table is consistent again.
  std::unique_ptr<SceneObject> doomed = std::move(owned[i]);
  if (i + 1 != owned.size()) {
    owned[i] = std::move(owned.back());
    owned[i]->ownerIndex_ = i;
  }
  owned.pop_back();
  doomed.reset();
}

// Sets the scene for the whole subtree; null leaves it in no scene. It does not leave the former
// scene's root list, so a listed root has to be detached first.
void RuntimeAccess::attachRoot(SceneObject& object, Scene* scene) {
  object.scene_ = scene;
  if (scene) scene->roots_.push_back(&object);
  auto setScene = [](auto& self, SceneObject& o, Scene* s) -> void {
    o.scene_ = s;
    for (SceneObject* ch : o.children_) self(self, *ch, s);
  };
  setScene(setScene, object, scene);
}

// Edits only the root list; scene_ keeps its value. A second call finds nothing to remove and does
// no harm.
void RuntimeAccess::detachRoot(SceneObject& object) {
  if (Scene* s = object.scene_) {
    auto& r = s->roots_;
    r.erase(std::remove(r.begin(), r.end(), &object), r.end());
  }
}

void RuntimeAccess::markTemplate(SceneObject& root) {
  root.isTemplate_ = true;
  root.activeInHierarchy_ = false;
  for (SceneObject* ch : root.children_) markTemplate(*ch);
}

// Only sets flags through the subtree; hooks and freeing come later, in processDestroys.
void RuntimeAccess::markDestroy(SceneObject& object) {
  object.destroyRequested_ = true;
  for (auto& c : object.components_) c->destroyRequested_ = true;
  for (SceneObject* ch : object.children_) markDestroy(*ch);
}

void RuntimeAccess::markDestroy(Component& c) {
  c.destroyRequested_ = true;
}

// --- lifecycle -------------------------------------------------------------------------------

namespace {
void addToLists(Component& c) {
  auto& im = RuntimeAccess::impl();
  for (int k : kListOf) {
    if (!(c.type().hooks & kHookOfList[k])) continue;
    // A component already listed is skipped, so it cannot get its hook twice per pass.
    if (RuntimeAccess::listIndex(c, k) >= 0) continue;
    RuntimeAccess::setListIndex(c, k, static_cast<int32_t>(im.lists[k].size()));
    im.lists[k].push_back(&c);
  }
}
void removeFromLists(Component& c) {
  auto& im = RuntimeAccess::impl();
  for (int k : kListOf) {
    int32_t i = RuntimeAccess::listIndex(c, k);
    if (i < 0) continue;
    // The slot is nulled, not erased, because dispatch may be walking this list by index.
    im.lists[k][static_cast<size_t>(i)] = nullptr;
    im.listsDirty[k] = true;
    RuntimeAccess::setListIndex(c, k, -1);
  }
}
void compactLists() {
  auto& im = RuntimeAccess::impl();
  for (int k : kListOf) {
    if (!im.listsDirty[k]) continue;
    auto& l = im.lists[k];
    size_t w = 0;
    for (size_t r = 0; r < l.size(); ++r) {
      if (!l[r]) continue;
      // Closes the gaps in order: [A, null, B] becomes [A, B], and B's stored index goes from 2 to
      // 1. Without that update a later removal would null the wrong slot.
      l[w] = l[r];
      RuntimeAccess::setListIndex(*l[w], k, static_cast<int32_t>(w));
      ++w;
    }
    l.resize(w);
    im.listsDirty[k] = false;
  }
}
}  // namespace

int32_t RuntimeAccess::listIndex(const Component& c, int k) {
  return c.listIndex_[k];
}
void RuntimeAccess::setListIndex(Component& c, int k, int32_t i) {
  c.listIndex_[k] = i;
}

void RuntimeAccess::refresh(Component& c, bool objectActive) {
  if (c.object_ == nullptr || c.object_->isTemplate_) return;
  if (!objectActive) {
    // Deactivating the object drops the routines its components run.
    dropRoutinesOf(c);
    if (c.live_) {
      // The state changes before the hook runs, so a nested refresh from onDisable does not call
      // it again.
      c.live_ = false;
      removeFromLists(c);
      c.onDisable();
    }
    return;
  }
  if (!c.created_) {
    // onCreate runs once, when the object is first active, even if the component itself is
    // disabled.
    c.created_ = true;
    c.onCreate();
    // onCreate may have changed the object's or the component's state; the nested refresh
    // calls it made already handled it.
    if (c.live_ || !c.object_->activeInHierarchy_) return;
  }
  // Read after onCreate, so a change made there counts.
  const bool want = c.enabled_ && c.object_->activeInHierarchy_;
  if (want && !c.live_) {
    c.live_ = true;
    c.onEnable();
    if (!c.live_) return;  // disabled again inside onEnable
    if (c.started_) {
      addToLists(c);
    } else if (!c.startQueued_) {
      // A component that has not started waits for runStartPass before it joins the lists, so
      // onStart comes before its first onFrame. The flag prevents a second queue entry if it is
      // toggled meanwhile.
      c.startQueued_ = true;
      impl().startQueue.emplace_back(&c);
    }
  } else if (!want && c.live_) {
    // Disabling just the component, with its object still active, does not drop its routines.
    c.live_ = false;
    removeFromLists(c);
    c.onDisable();
  }
}

void RuntimeAccess::refreshTree(SceneObject& root) {
  // Runs the hooks of a subtree whose objects were made while hooks were held back: every
  // component is brought in line with its object's state, whether or not that state changed.
  auto walk = [](auto& self, SceneObject& o, bool parentActive) -> void {
    o.activeInHierarchy_ = parentActive && o.activeSelf_ && !o.isTemplate_ && (o.parent_ || o.scene_);
    // Hooks may add or remove components and children, so the walk uses copies made of Refs and
    // skips what has gone or moved to another parent.
    std::vector<Ref<Component>> comps;
    comps.reserve(o.components_.size());
    for (auto& c : o.components_) comps.emplace_back(c.get());
    for (auto& r : comps)
      if (Component* c = r.get()) refresh(*c, o.activeInHierarchy_);
    std::vector<Ref<SceneObject>> kids(o.children_.begin(), o.children_.end());
    for (auto& k : kids)
      if (SceneObject* ch = k.get(); ch && ch->parent_ == &o) self(self, *ch, o.activeInHierarchy_);
  };
  SceneObject* p = root.parent_;
  walk(walk, root, p ? p->activeInHierarchy_ : true);
}

void RuntimeAccess::runStartPass() {
  auto& im = impl();
  // Components queued while this pass runs (by onStart) start in it too.
  for (size_t i = 0; i < im.startQueue.size(); ++i) {
    Component* c = im.startQueue[i].get();
    if (!c) continue;
    // Cleared before the live test, so a component disabled while waiting can be queued again
    // later.
    c->startQueued_ = false;
    if (!c->live_ || c->started_) continue;  // queued again when it becomes live
    c->started_ = true;
    c->onStart();
    if (c->live_) addToLists(*c);
  }
  im.startQueue.clear();
}

// --- destruction -----------------------------------------------------------------------------

void RuntimeAccess::destroyComponentNow(Component& c) {
  SceneObject& o = *c.object_;
  dropRoutinesOf(c);
  if (c.live_) {
    c.live_ = false;
    removeFromLists(c);
    c.onDisable();
  }
  // onDestroy is paired with onCreate: a component whose object was never active gets neither.
  if (c.created_) c.onDestroy();
  // The hooks may have listed the component again; an entry left behind would point to freed
  // memory.
  removeFromLists(c);
  auto& comps = o.components_;
  auto it = std::find_if(comps.begin(), comps.end(), [&](auto& p) { return p.get() == &c; });
  if (it != comps.end()) comps.erase(it);
}

void RuntimeAccess::destroyNow(SceneObject& object) {
  // Every component of the subtree is disabled before any is destroyed, so onDestroy never
  // sees a half-torn neighbour still running.
  std::vector<Ref<Component>> all;
  auto collect = [&](auto& self, SceneObject& o) -> void {
    o.destroyRequested_ = true;
    for (auto& c : o.components_) all.emplace_back(c.get());
    for (SceneObject* ch : o.children_) self(self, *ch);
  };
  collect(collect, object);
  for (auto& r : all)
    if (Component* c = r.get()) {
      c->destroyRequested_ = true;
      dropRoutinesOf(*c);
      if (c->live_) {
        c->live_ = false;
        removeFromLists(*c);
        c->onDisable();
      }
    }
  for (auto& r : all)
    if (Component* c = r.get()) {
      if (c->created_) {
        // Cleared before the hook, so a nested destruction cannot call onDestroy twice.
        c->created_ = false;
        c->onDestroy();
      }
      removeFromLists(*c);
    }
  // Unlinked only after the hooks, which can still reach the parent and the scene.
  if (object.parent_) {
    auto& sib = object.parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), &object), sib.end());
    object.parent_ = nullptr;
  } else {
    detachRoot(object);
  }
  auto release = [&](auto& self, SceneObject& o) -> void {
    // The child list is moved out and the children are released first, so no child is left with a
    // pointer to a freed parent.
    std::vector<SceneObject*> kids = std::move(o.children_);
    for (SceneObject* ch : kids) {
      ch->parent_ = nullptr;
      self(self, *ch);
    }
    o.components_.clear();
    releaseOwned(o);
  };
  release(release, object);
}

// --- frame loop ------------------------------------------------------------------------------

namespace {
void dispatch(int k, void (Component::*hook)()) {
  auto& im = RuntimeAccess::impl();
  // Components enabled during the pass were appended; they run from the next frame on.
  const size_t n = im.lists[k].size();
  for (size_t i = 0; i < n; ++i) {
    // Read again at each step: an earlier hook in this pass may have nulled the slot or made the
    // list grow.
    Component* c = im.lists[k][i];
    if (c) (c->*hook)();
  }
}

void processDestroys() {
  auto& im = RuntimeAccess::impl();
  // Destruction hooks may request more destruction; loop until none is left.
  for (int guard = 0; guard < 64; ++guard) {
    if (im.pendingDestroyObjects.empty() && im.pendingDestroyComponents.empty()) break;
    // Moved out first, so requests made by the hooks go to a fresh list for the next round.
    // Requests left after 64 rounds stay queued for the next call.
    auto comps = std::move(im.pendingDestroyComponents);
    im.pendingDestroyComponents.clear();
    // A component whose object is also marked is skipped here; it goes down with the object.
    for (auto& r : comps)
      if (Component* c = r.get(); c && !c->object().destroyRequested())
        RuntimeAccess::destroyComponentNow(*c);
    auto objs = std::move(im.pendingDestroyObjects);
    im.pendingDestroyObjects.clear();
    for (auto& r : objs)
      if (SceneObject* o = r.get()) RuntimeAccess::destroyNow(*o);
  }
}
}  // namespace

void Runtime::frame(float unscaledDt) {
  auto& im = *impl_;
  Clock& clk = im.clock;
  if (unscaledDt < 0) unscaledDt = 0;
  clk.unscaledDeltaTime = unscaledDt;
  // Only scaled time is capped. With a maximum of 0.1 and a scale of 0.5, a 2 s stall adds 0.05 to
  // time but 2 to unscaledTime.
  clk.deltaTime = std::min(unscaledDt, options_.maximumDeltaTime) * clk.timeScale;
  clk.unscaledTime += unscaledDt;
  clk.time += clk.deltaTime;
  ++clk.frameCount;

  // 1. pending scene load
  if (!im.pendingScene.empty()) {
    std::string name = std::move(im.pendingScene);
    // Emptied before loading, so a scene requested during the load is kept for the next frame.
    im.pendingScene.clear();
    RuntimeAccess::loadScene(name);
  }

  // 2. input
  im.previousInput = im.input;
  InputFrame next;
  next.axes = {};
  if (input_) input_->poll(next);
  im.input = std::move(next);
  // A press or release counts if the source reports it or if the held state changed since the last
  // frame, so a source that reports only the held state works too.
  im.pointerDownThisFrame =
      im.input.pointerPressed || (im.input.pointerHeld && !im.previousInput.pointerHeld);
  im.pointerUpThisFrame = im.input.pointerReleased || (!im.input.pointerHeld && im.previousInput.pointerHeld);

  // 3. start pass
  RuntimeAccess::runStartPass();

  // 4. fixed physics steps
  im.clock.accumulator += clk.deltaTime;
  const double step = clk.fixedDeltaTime;
  // With a maximum of 0.25 and a step of 0.125 this gives 2 + 1 = 3 steps; the extra one leaves
  // room for time carried over.
  const int maxSteps = static_cast<int>(std::ceil(options_.maximumDeltaTime / step)) + 1;
  int steps = 0;
  // The tiny tolerance lets a sum that rounding left just below a step still count as a full one.
  while (im.clock.accumulator + 1e-9 >= step && steps < maxSteps) {
    im.clock.accumulator -= step;
    ++steps;
    clk.inPhysicsStep = true;
    // Advanced before the hooks, so they see the time at the end of their step.
    clk.fixedTime += step;
    dispatch(1, &Component::onPhysicsStep);
    for (size_t i = 0; i < modules_.size(); ++i)
      std::shared_ptr<RuntimeModule>(modules_[i])->physicsStep(static_cast<float>(step));
    clk.inPhysicsStep = false;
  }
  // Drops a backlog, which a time scale above 1 can build. With those numbers and a scale of 4, a
  // capped frame adds 1.0, three steps use 0.375, and the remaining 0.625 is cut to 0.125.
  if (steps == maxSteps) im.clock.accumulator = std::min(im.clock.accumulator, step);

  // 5. frame callbacks, then per-frame modules (navigation agents move by what was set)
  dispatch(0, &Component::onFrame);
  // By index on copies: a module may register another module from its own hook.
  for (size_t i = 0; i < modules_.size(); ++i)
    std::shared_ptr<RuntimeModule>(modules_[i])->frame(clk.deltaTime);

  // 6. routines
  RuntimeAccess::routinePassMain();

  // 7. after-frame callbacks
  dispatch(2, &Component::onAfterFrame);

  // 8. draw
  if (drawHook_) drawHook_();

  // 9. end-of-frame waits
  RuntimeAccess::routinePassEndOfFrame();

  // 10. deferred destruction
  processDestroys();
  // Comes after destruction, which leaves null slots, and at a point where no list is being
  // walked.
  compactLists();
  RuntimeAccess::compactRoutines();
}

void Runtime::frames(int count, float dt) {
  for (int i = 0; i < count; ++i) frame(dt);
}

// Returns the number of frames run; a maxFrames of 0 means no limit.
uint64_t Runtime::run(uint64_t maxFrames) {
  using clock = std::chrono::steady_clock;
  uint64_t n = 0;
  auto last = clock::now();
  while (!quitRequested_ && (maxFrames == 0 || n < maxFrames)) {
    const auto frameStart = clock::now();
    float dt = std::chrono::duration<float>(frameStart - last).count();
    last = frameStart;
    // The first frame has no earlier one to measure from, so it gets a nominal length.
    frame(n == 0 ? 1.0f / 60.0f : dt);
    ++n;
    if (targetFrameRate_ > 0 && !vsync_) {
      const auto budget = std::chrono::duration<double>(1.0 / targetFrameRate_);
      // Counted from the frame's start, so work is part of the budget: at 50 frames per second, 5
      // ms of work leaves 15 ms of sleep. A late frame does not sleep.
      const auto due = frameStart + std::chrono::duration_cast<clock::duration>(budget);
      std::this_thread::sleep_until(due);
    }
  }
  return n;
}

// --- Time ------------------------------------------------------------------------------------

float Time::deltaTime() {
  const Clock& c = RuntimeAccess::impl().clock;
  // Inside a physics step the fixed values are reported, so the same component code works in both
  // kinds of hook.
  return c.inPhysicsStep ? c.fixedDeltaTime : c.deltaTime;
}
float Time::unscaledDeltaTime() {
  return RuntimeAccess::impl().clock.unscaledDeltaTime;
}
double Time::time() {
  const Clock& c = RuntimeAccess::impl().clock;
  return c.inPhysicsStep ? c.fixedTime : c.time;
}
double Time::unscaledTime() {
  return RuntimeAccess::impl().clock.unscaledTime;
}
float Time::timeScale() {
  return RuntimeAccess::impl().clock.timeScale;
}
// Takes effect when the next frame starts. A scale of 0 stops scaled time and adds nothing for
// physics, while frame hooks still run with a deltaTime of 0.
void Time::setTimeScale(float scale) {
  LS_ASSERT(scale >= 0 && std::isfinite(scale), "time scale must be finite and not negative");
  RuntimeAccess::impl().clock.timeScale = scale;
}
float Time::fixedDeltaTime() {
  return RuntimeAccess::impl().clock.fixedDeltaTime;
}
void Time::setFixedDeltaTime(float step) {
  LS_ASSERT(step > 0, "the physics step must be positive");
  // frame copies the step before its physics loop, so a change made inside a physics step alters
  // the pacing from the next frame on.
  RuntimeAccess::impl().clock.fixedDeltaTime = step;
}
uint64_t Time::frameCount() {
  return RuntimeAccess::impl().clock.frameCount;
}
bool Time::inPhysicsStep() {
  return RuntimeAccess::impl().clock.inPhysicsStep;
}

// --- Runtime ---------------------------------------------------------------------------------

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)), serial_(gNextSerial.fetch_add(1)), impl_(std::make_unique<Impl>()) {
  LS_ASSERT(!gRuntime, "only one runtime may exist at a time");
  // Set before the calls below, because RuntimeAccess finds the runtime through this pointer.
  gRuntime = this;
  if (options_.contentDir.empty()) options_.contentDir = defaultContentDir(LONGSHOT_DEFAULT_CONTENT_DIR);
  impl_->clock.fixedDeltaTime = options_.fixedDeltaTime;
  impl_->scenes.push_back(std::make_unique<Scene>("DontDestroyOnLoad"));
  impl_->scenes[0]->loaded_ = true;
  // Until a scene file is loaded, objects go to an empty scene of no name.
  impl_->scenes.push_back(std::make_unique<Scene>(""));
  impl_->scenes[1]->loaded_ = true;
  impl_->activeScene = impl_->scenes[1].get();
  registerEngineComponents();
  RuntimeAccess::loadProjectSettings();
}

Runtime::~Runtime() {
  RuntimeAccess::savePrefs();
  // Destroy everything with hooks while the runtime still answers, then the templates.
  auto& im = *impl_;
  // Destruction hooks may create new objects, so the scenes are swept several times. The fixed
  // count keeps such hooks from blocking shutdown.
  for (int pass = 0; pass < 4; ++pass) {
    for (auto& s : im.scenes) {
      // destroyNow edits the root list, so the loop works on a copy, and a Ref turns null if an
      // earlier hook destroyed that root.
      std::vector<Ref<SceneObject>> roots(s->roots_.begin(), s->roots_.end());
      for (auto& r : roots)
        if (SceneObject* o = r.get()) RuntimeAccess::destroyNow(*o);
    }
    processDestroys();
  }
  im.routines.clear();
  // Dropping the last reference to a template destroys its object through the runtime, so this
  // must precede clearing the object table and the global pointer.
  im.resourceCache.clear();
  im.asyncLoads.clear();
  modules_.clear();
  // Objects that are still left are freed here without going through destroyNow and its hooks.
  im.owned.clear();
  gRuntime = nullptr;
}

Runtime& Runtime::get() {
  LS_ASSERT(gRuntime, "no runtime: create an ls::Runtime first");
  return *gRuntime;
}
bool Runtime::exists() {
  return gRuntime != nullptr;
}

// Null is allowed; frames then see an empty input.
void Runtime::setInputSource(std::shared_ptr<InputSource> source) {
  input_ = std::move(source);
}
// Must not be null, since frame calls modules without a test. A module added from another module's
// hook is already reached in the same loop.
void Runtime::addModule(std::shared_ptr<RuntimeModule> module) {
  modules_.push_back(std::move(module));
}

}  // namespace ls
