// UI colliders, hit tests, UI cameras, the event listener, and pointer dispatch.
//
// Sections: registries, UiCollider, raycast, UiCamera, EventListener, UiSystem dispatch.
#include "ls/uikit/events.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "ls/engine/input.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/uikit/uikit.hpp"
#include "ls/uikit/widget.hpp"

namespace ls::ui {

// --- registries ------------------------------------------------------------------------------

namespace {
// Each type T gets its own list, created on first use. The pointers are not owned, so an object
// has to withdraw itself before it dies.
template <class T>
std::vector<T*>& registry() {
  static std::vector<T*> r;
  return r;
}
// Adds a pointer at most once, so enabling twice leaves no duplicate. The list keeps enrolment
// order, which settles ties in raycast and between cameras of equal depth.
template <class T>
void enroll(T* t) {
  auto& r = registry<T>();
  if (std::find(r.begin(), r.end(), t) == r.end()) r.push_back(t);
}
// A pointer that is not listed is ignored, so the destructor can withdraw again after onDisable
// has already done it.
template <class T>
void withdraw(T* t) {
  auto& r = registry<T>();
  auto it = std::find(r.begin(), r.end(), t);
  if (it != r.end()) r.erase(it);
}
}  // namespace

// --- UiCollider ------------------------------------------------------------------------------

void UiCollider::onEnable() {
  enroll(this);
}
void UiCollider::onDisable() {
  withdraw(this);
}
UiCollider::~UiCollider() {
  withdraw(this);
}

const std::vector<UiCollider*>& UiCollider::all() {
  return registry<UiCollider>();
}

// With autoSize the widget's rectangle wins; without a widget it falls back to center and size.
// Center (10, 0) with size (40, 20) gives x -10, y -10, width 40, height 20.
Rect UiCollider::localBox() const {
  if (autoSize)
    if (const Widget* w = object().getComponent<Widget>()) return w->localRect();
  return {center.x - size.x * 0.5f, center.y - size.y * 0.5f, size.x, size.y};
}

// The object's own widget decides; otherwise the highest depth among its children's widgets does.
// With no widget at all the result is INT_MIN, which loses to any real depth in the same panel.
int UiCollider::hitDepth() const {
  if (const Widget* w = object().getComponent<Widget>()) return w->depth;
  int best = INT_MIN;
  for (const Widget* w : object().getComponentsInChildren<Widget>()) best = std::max(best, w->depth);
  return best;
}

// Caches the world plane and the inverse matrix until the transform version changes, so a still
// collider costs no matrix inversion per hit test. The returned reference is to the cache and is
// overwritten by the next recomputation.
const UiCollider::Plane& UiCollider::plane() const {
  const SceneObject& o = object();
  const uint64_t v = o.transformVersion();
  if (v != planeVersion_) {
    const Mat4& m = o.localToWorld();
    plane_.origin = m.translation();
    plane_.normal = m.transformVector(Vec3::forward()).normalized();
    plane_.toLocal = m.inverse();
    planeVersion_ = v;
  }
  return plane_;
}

Panel* UiCollider::panel() const {
  if (const Widget* w = object().getComponent<Widget>())
    if (Panel* p = w->panel()) return p;
  return object().getComponentInParent<Panel>();
}

// --- raycast ---------------------------------------------------------------------------------

namespace {
/// Orders two hits: true when `a` is in front of `b`.
bool hitInFront(const UiHit& a, int depthA, const Panel* pa, const UiHit& b, int depthB, const Panel* pb) {
  // Panel order decides first, then widget depth, then distance along the ray. Two different
  // panels of which neither is in front fall through to the depth comparison.
  if (pa != pb) {
    if (pa && pb) {
      if (panelInFront(*pa, *pb)) return true;
      if (panelInFront(*pb, *pa)) return false;
    } else {
      return pa != nullptr;  // a panel-less collider sits behind every panel
    }
  }
  if (depthA != depthB) return depthA > depthB;
  return a.distance < b.distance;
}
}  // namespace

std::optional<UiHit> raycast(const Camera& camera, Vec2 screenPoint, LayerMask layers, float maxDistance) {
  const Ray ray = camera.screenPointToRay(screenPoint);
  std::optional<UiHit> best;
  // bestDepth and bestPanel describe the current best hit and mean nothing while best is empty.
  int bestDepth = 0;
  const Panel* bestPanel = nullptr;
  for (UiCollider* c : UiCollider::all()) {
    const SceneObject& o = c->object();
    if (!layers.contains(o.layer()) || !c->isActiveAndEnabled()) continue;
    // The box lies in the object's local z = 0 plane: intersect the ray with that plane.
    const UiCollider::Plane& pl = c->plane();
    const float denom = dot(ray.direction, pl.normal);
    // A ray almost parallel to the plane has no usable crossing, and dividing by this value would
    // blow up.
    if (std::fabs(denom) < 1e-8f) continue;
    // Ray parameter of the crossing: a plane at z = 0 facing +z and a ray from z = -10 along +z
    // give 10 / 1 = 10. A negative value lies behind the ray's origin.
    const float t = dot(pl.origin - ray.origin, pl.normal) / denom;
    if (t < 0 || t > maxDistance) continue;
    const Vec3 world = ray.point(t);
    const Vec3 local = pl.toLocal.transformPoint(world);
    if (!c->localBox().contains({local.x, local.y})) continue;
    const Panel* p = c->panel();
    // A point that the collider's panel does not contain is no hit, which leaves colliders behind
    // it free to receive the pointer.
    if (p && !p->containsWorldPoint(world)) continue;
    UiHit hit{c, world, t};
    const int d = c->hitDepth();
    if (!best || hitInFront(hit, d, p, *best, bestDepth, bestPanel)) {
      best = hit;
      bestDepth = d;
      bestPanel = p;
    }
  }
  return best;
}

// --- UiCamera --------------------------------------------------------------------------------

void UiCamera::onEnable() {
  enroll(this);
}
void UiCamera::onDisable() {
  withdraw(this);
}
UiCamera::~UiCamera() {
  withdraw(this);
}

Camera* UiCamera::forLayer(int layer) {
  for (Camera* c : Camera::allCameras())
    if (c->cullingMask.contains(layer)) return c;
  return nullptr;
}

// Builds a new list on each call, leaving out disabled entries and those without an active camera.
// Higher camera depth comes first, so depths 1, 5, 1 become 5, 1, 1 with the two equal ones in
// enrolment order.
std::vector<UiCamera*> UiCamera::all() {
  std::vector<UiCamera*> v;
  for (UiCamera* u : registry<UiCamera>()) {
    Camera* c = u->camera();
    if (u->isActiveAndEnabled() && c && c->isActiveAndEnabled()) v.push_back(u);
  }
  std::stable_sort(v.begin(), v.end(),
                   [](UiCamera* a, UiCamera* b) { return a->camera()->depth > b->camera()->depth; });
  return v;
}

// The first camera with any hit wins, even if a later camera would find a nearer collider. The
// optional hitCamera is also written on a miss, as null.
std::optional<UiHit> UiCamera::hitAt(Vec2 screenPoint, UiCamera** hitCamera) {
  for (UiCamera* u : all()) {
    if (auto h = raycast(*u->camera(), screenPoint, u->eventMask, u->maxDistance)) {
      if (hitCamera) *hitCamera = u;
      return h;
    }
  }
  if (hitCamera) *hitCamera = nullptr;
  return std::nullopt;
}

SceneObject* UiCamera::hoveredObject() {
  UiSystem* s = UiSystem::get();
  return s ? s->hovered() : nullptr;
}

SceneObject* UiCamera::pressedObject() {
  UiSystem* s = UiSystem::get();
  return s ? s->pressed() : nullptr;
}

// --- EventListener ---------------------------------------------------------------------------

EventListener& EventListener::get(SceneObject& object) {
  // Reuses a listener that is already there, so repeated calls for one object share it.
  if (auto* l = object.getComponent<EventListener>()) return *l;
  return object.addComponent<EventListener>();
}

// --- UiSystem dispatch -----------------------------------------------------------------------

namespace {
/// Calls `f` on every live pointer handler of `object`. Handlers may destroy or deactivate
/// things; the handles make later steps skip what went away.
template <class F>
void forHandlers(const Ref<SceneObject>& ref, F&& f) {
  SceneObject* o = ref.get();
  if (!o) return;
  // Handlers are collected before the first call because a callback may add or remove components,
  // which would upset a running loop over the component list.
  std::vector<Ref<Component>> targets;
  for (const auto& c : o->components())
    if (dynamic_cast<PointerHandler*>(c.get())) targets.emplace_back(c.get());
  for (auto& t : targets) {
    Component* c = t.get();
    if (!c || !c->isActiveAndEnabled() || c->destroyRequested()) continue;
    f(*dynamic_cast<PointerHandler*>(c));
  }
}
}  // namespace

UiSystem* UiSystem::get() {
  return Runtime::exists() ? Runtime::get().module<UiSystem>() : nullptr;
}

void UiSystem::frame(float) {
  // Input goes first so that the panel refresh in the same frame already sees what the handlers
  // changed.
  dispatch();
  layout();
}

void UiSystem::dispatch() {
  const Vec2 pos = input::pointerPosition();
  const bool down = input::pointerDown(), up = input::pointerUp(), held = input::pointerHeld();
  UiCamera* cam = nullptr;
  std::optional<UiHit> hit = UiCamera::hitAt(pos, &cam);
  Ref<SceneObject> over = hit ? Ref<SceneObject>(&hit->collider->object()) : Ref<SceneObject>();
  PointerEvent ev;
  ev.position = pos;
  ev.camera = cam ? cam->camera() : nullptr;

  // Hover follows the pointer while nothing is pressed.
  if (!pressed_ && hovered_ != over) {
    ev.target = hovered_.get();
    forHandlers(hovered_, [&](PointerHandler& h) { h.onPointerHover(false, ev); });
    hovered_ = over;
    ev.target = over.get();
    forHandlers(hovered_, [&](PointerHandler& h) { h.onPointerHover(true, ev); });
  }

  // The wheel goes to what the pointer is over, pressed or not.
  if (const Vec2 notches = input::scrollDelta(); notches != Vec2{} && over) {
    ev.target = over.get();
    forHandlers(over, [&](PointerHandler& h) { h.onPointerScroll(notches, ev); });
  }

  if (down) {
    pressed_ = over;
    pressCamera_ = Ref<Component>(ev.camera);
    pressPosition_ = lastPosition_ = pos;
    dragging_ = false;
    ev.target = over.get();
    forHandlers(pressed_, [&](PointerHandler& h) { h.onPointerPress(true, ev); });
  }

  if (pressed_ && (held || up)) {
    PointerEvent dev = ev;
    dev.camera = dynamic_cast<Camera*>(pressCamera_.get());
    dev.target = pressed_.get();
    const float threshold = cam ? cam->dragThreshold : 8.f;
    if (!dragging_ && (pos - pressPosition_).sqrMagnitude() > threshold * threshold) dragging_ = true;
    if (dragging_ && pos != lastPosition_) {
      dev.delta = pos - lastPosition_;
      lastPosition_ = pos;
      forHandlers(pressed_, [&](PointerHandler& h) { h.onPointerDrag(dev); });
    }
  }

  if (up && pressed_) {
    Ref<SceneObject> target = pressed_;
    pressed_.reset();
    ev.target = target.get();
    ev.camera = dynamic_cast<Camera*>(pressCamera_.get());
    forHandlers(target, [&](PointerHandler& h) { h.onPointerPress(false, ev); });
    if (dragging_) {
      forHandlers(target, [&](PointerHandler& h) { h.onPointerDragEnd(ev); });
    } else if (target == over) {
      forHandlers(target, [&](PointerHandler& h) { h.onPointerClick(ev); });
    }
    dragging_ = false;
  } else if (up) {
    pressed_.reset();
  }
}

void UiSystem::layout() {
  for (Panel* p : Panel::all()) p->refresh();
}

}  // namespace ls::ui
