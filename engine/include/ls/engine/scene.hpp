#pragma once
// Scenes: content files content/scenes/<Name>.scene.json. Loading is single mode: the load
// requested in one frame completes at the start of the next one, after which the objects of
// the previous scenes are gone (except those kept with keepAcrossScenes).
#include <string>
#include <string_view>
#include <vector>

#include "ls/engine/math.hpp"

namespace ls {

class SceneObject;

/// Light-map entry of a scene: a colour texture and a direction texture (by resource path).
struct LightmapEntry {
  std::string color;
  std::string direction;
};
enum class LightmapMode { NonDirectional = 0, CombinedDirectional = 1 };

class Scene {
 public:
  explicit Scene(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  bool isLoaded() const { return loaded_; }
  /// Root objects in order.
  const std::vector<SceneObject*>& roots() const { return roots_; }

  // Per-scene settings read from the scene file ("settings" object); modules read the rest.
  std::vector<LightmapEntry> lightmaps;
  LightmapMode lightmapMode = LightmapMode::NonDirectional;
  Color ambient{0.4f, 0.4f, 0.45f, 1.f};
  Color skyColor{0.53f, 0.72f, 0.9f, 1.f};

 private:
  friend class Runtime;
  friend class SceneObject;
  friend struct RuntimeAccess;
  std::string name_;
  bool loaded_ = false;
  std::vector<SceneObject*> roots_;
};

namespace scenes {
/// Requests a single-mode load of the named scene; false (and a log line) if no such file.
bool load(std::string_view name);
/// The active scene (the one last loaded).
Scene* active();
std::string activeName();
/// The scene that holds objects kept across loads.
Scene& persistent();
/// Settings JSON of the active scene file (the "settings" object), for modules.
const void* activeSettingsJson();
}  // namespace scenes

}  // namespace ls
