#pragma once
// Private state of the runtime, shared by the engine core's source files.
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/routine.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"

namespace ls {

class Camera;

struct Clock {
  double time = 0;  // scaled, at the start of the frame
  double unscaledTime = 0;
  double fixedTime = 0;  // scaled, at the current or last physics step
  double accumulator = 0;
  float deltaTime = 0;
  float unscaledDeltaTime = 0;
  float timeScale = 1;
  float fixedDeltaTime = 0.02f;
  uint64_t frameCount = 0;
  bool inPhysicsStep = false;
};

struct RunningRoutine {
  uint64_t id = 0;
  Ref<Component> owner;
  std::unique_ptr<Routine> routine;
  Wait wait;
  double waitBegin = 0;      // clock value when the wait began
  uint64_t issuedFrame = 0;  // frame in which the wait was issued
  uint64_t issuedPass = 0;   // routine pass number during which it was issued (0: outside a pass)
  bool dead = false;
};

struct PendingAsync {
  std::shared_ptr<AsyncLoad> op;
  std::string path;
  uint64_t issuedFrame = 0;
};

struct Preferences {
  bool loaded = false;
  bool corruptReported = false;
  bool dirty = false;
  std::set<std::string> badKeysReported;
  json::Json values = json::Json::object();
};

struct ScreenState {
  int width = 1280;
  int height = 720;
  Rect safeArea{0, 0, 1280, 720};
  bool safeAreaSet = false;
  bool fullScreen = true;
  uint32_t allowedOrientations = 0xf;
  Reachability reachability = Reachability::ViaLocalArea;
  CursorLock cursorLock = CursorLock::None;
  bool cursorVisible = true;
};

struct Runtime::Impl {
  // every object: scenes, templates, kept-across-loads
  std::vector<std::unique_ptr<SceneObject>> owned;
  std::vector<std::unique_ptr<Scene>> scenes;  // [0] is the persistent scene
  Scene* activeScene = nullptr;
  json::Json activeSettings = json::Json::object();
  std::string pendingScene;
  int loadingDepth = 0;  // > 0 while a file is read: hooks wait until it is complete

  // dispatch
  std::vector<Component*> lists[3];
  bool listsDirty[3] = {false, false, false};
  std::vector<Ref<Component>> startQueue;
  std::vector<Ref<SceneObject>> pendingDestroyObjects;
  std::vector<Ref<Component>> pendingDestroyComponents;

  // routines
  std::vector<std::unique_ptr<RunningRoutine>> routines;
  uint64_t nextRoutineId = 1;
  uint64_t routinePass = 0;  // number of the pass running now (0: none)
  uint64_t routinePassCount = 0;
  std::vector<PendingAsync> asyncLoads;

  Clock clock;
  InputFrame input;
  InputFrame previousInput;
  bool pointerDownThisFrame = false;
  bool pointerUpThisFrame = false;
  std::unordered_map<std::string, float> axisOverrides;

  Preferences prefs;
  std::string prefsPath;
  ScreenState screen;
  std::vector<Camera*> cameras;  // enabled cameras, in enabling order
  Camera* currentCamera = nullptr;

  std::map<std::string, std::shared_ptr<Resource>> resourceCache;
  /// Scene texts by name, when the runtime keeps its scene files.
  std::map<std::string, std::string> keptScenes;
};

/// Internal operations of the core, used across its source files.
struct RuntimeAccess {
  static Runtime::Impl& impl();
  static SceneObject* newObject(std::string name);
  static void attachRoot(SceneObject& object, Scene* scene);
  static void detachRoot(SceneObject& object);
  static void refresh(Component& c, bool objectActive);
  static void refreshTree(SceneObject& root);
  static void destroyNow(SceneObject& object);
  static void destroyComponentNow(Component& c);
  static void markTemplate(SceneObject& root);
  static void runStartPass();
  static void dropRoutinesOf(const Component& owner);
  static void savePrefs();
  static void loadScene(const std::string& name);
  static void releaseOwned(SceneObject& object);
  static void markDestroy(SceneObject& object);
  static void markDestroy(Component& c);
  static int32_t listIndex(const Component& c, int k);
  static void setListIndex(Component& c, int k, int32_t i);
  static void routinePassMain();
  static void routinePassEndOfFrame();
  static void compactRoutines();
  static void loadProjectSettings();
  static void completeAsync(AsyncLoad& op, const std::string& path);
};

}  // namespace ls
