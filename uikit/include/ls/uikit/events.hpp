#pragma once
// Pointer events: UI colliders, UI cameras, hit tests and the event listener.
//
// Sections: PointerEvent/PointerHandler, UiCollider, hit tests, UiCamera, EventListener.
//
// Each frame the UI system (see uikit.hpp) finds the front-most collider under the pointer
// and tells the components of its object that implement PointerHandler: hover on/off, press
// down/up, click (released over the object it went down on, without a drag), drag (moves
// beyond the drag threshold while held, with the movement in pixels), drag end, and the mouse
// wheel's notches (to what the pointer is over).
// Front-most: among the UI cameras, the one with the greatest camera depth that hits; for one
// camera, the collider whose panel is in front (sorting order when used, then panel depth),
// then the greater widget depth, then the nearer hit. A clipping panel hides what lies
// outside its clip region from hits too.
#include <optional>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/callbacks.hpp"

namespace ls::ui {

class Panel;

// --- PointerEvent / PointerHandler -----------------------------------------------------------

struct PointerEvent {
  Vec2 position;  // pixels, bottom-left origin
  Vec2 delta;     // pixels moved since the previous drag event (drag only)
  Camera* camera = nullptr;
  SceneObject* target = nullptr;
};

/// Mixed into components that react to the pointer on their object.
class PointerHandler {
 public:
  virtual ~PointerHandler() = default;
  virtual void onPointerHover(bool /*over*/, const PointerEvent&) {}
  virtual void onPointerPress(bool /*down*/, const PointerEvent&) {}
  virtual void onPointerClick(const PointerEvent&) {}
  virtual void onPointerDrag(const PointerEvent&) {}
  virtual void onPointerDragEnd(const PointerEvent&) {}
  /// The mouse wheel turned by `notches` while the pointer is over the object (y > 0 away from
  /// the player, x > 0 to the right).
  virtual void onPointerScroll(Vec2 /*notches*/, const PointerEvent&) {}
};

// --- UiCollider ------------------------------------------------------------------------------

/// A 2D box in its object's local XY plane that the pointer can hit.
class UiCollider : public Component {
 public:
  Vec2 center{0, 0};
  Vec2 size{100, 100};
  /// Take the box from the widget on the same object, when there is one.
  bool autoSize = true;
  LS_FIELDS(UiCollider, center, size, autoSize)

  void onEnable() override;
  void onDisable() override;
  ~UiCollider() override;

  /// The box in local space.
  Rect localBox() const;
  /// Depth used for hit order: the widget on the object, else the deepest widget below it.
  int hitDepth() const;
  Panel* panel() const;

  static const std::vector<UiCollider*>& all();

  /// World placement of the box's plane, cached per transform change: origin, normal and the
  /// world-to-local matrix.
  struct Plane {
    Vec3 origin;
    Vec3 normal;
    Mat4 toLocal;
  };
  const Plane& plane() const;

 private:
  mutable Plane plane_;
  mutable uint64_t planeVersion_ = 0;
};

// --- hit tests -------------------------------------------------------------------------------

struct UiHit {
  UiCollider* collider = nullptr;
  Vec3 point;
  float distance = 0;
};

/// The front-most collider on `layers` under a screen point seen through `camera`, within
/// `maxDistance` along the camera's ray.
std::optional<UiHit> raycast(const Camera& camera, Vec2 screenPoint, LayerMask layers,
                             float maxDistance = 1000.f);

// --- UiCamera --------------------------------------------------------------------------------

/// Marks a camera whose view receives pointer events for `eventMask` layers.
class UiCamera : public Component {
 public:
  LayerMask eventMask = LayerMask::layer(layers::kUI);
  /// Pixels the pointer must move while held before a press becomes a drag.
  float dragThreshold = 8.f;
  float maxDistance = 1000.f;
  LS_FIELDS(UiCamera, eventMask, dragThreshold, maxDistance)

  void onEnable() override;
  void onDisable() override;
  ~UiCamera() override;

  Camera* camera() const { return object().getComponent<Camera>(); }

  /// The first enabled camera whose culling mask contains `layer` (the camera that draws it).
  static Camera* forLayer(int layer);
  /// Enabled UI cameras, front-most (greatest camera depth) first.
  static std::vector<UiCamera*> all();
  /// The front-most hit over every UI camera, with the camera that saw it.
  static std::optional<UiHit> hitAt(Vec2 screenPoint, UiCamera** hitCamera = nullptr);
  /// What the pointer is over, and what it went down on (empty when nothing).
  static SceneObject* hoveredObject();
  static SceneObject* pressedObject();
};

// --- EventListener ---------------------------------------------------------------------------

/// Relays the pointer events of its object to signals, so code can listen without a
/// component of its own.
class EventListener : public Component, public PointerHandler {
 public:
  Signal<SceneObject&> onClick;
  Signal<SceneObject&, bool> onPress;  // true on down, false on up
  Signal<SceneObject&, bool> onHover;
  Signal<SceneObject&, Vec2> onDrag;  // pixels
  Signal<SceneObject&> onDragEnd;

  EventListener() = default;
  EventListener(const EventListener& o) : Component(o) {}  // listeners are not copied

  /// The listener on `object`, added when missing.
  static EventListener& get(SceneObject& object);

  void onPointerHover(bool over, const PointerEvent&) override { onHover.emit(object(), over); }
  void onPointerPress(bool down, const PointerEvent&) override { onPress.emit(object(), down); }
  void onPointerClick(const PointerEvent&) override { onClick.emit(object()); }
  void onPointerDrag(const PointerEvent& e) override { onDrag.emit(object(), e.delta); }
  void onPointerDragEnd(const PointerEvent&) override { onDragEnd.emit(object()); }
};

}  // namespace ls::ui
