// Springs, scroll bars, scroll views (drag, momentum, bounds) and drag forwarding.
//
// Sections: spring helpers, SpringPanel, ScrollBar, ScrollView bounds and moves, ScrollView
// pointer and frame, DragScrollView.
#include "ls/uikit/scroll.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ls/engine/runtime.hpp"

namespace ls::ui {

// --- spring helpers --------------------------------------------------------------------------

Vec3 springDampen(Vec3& velocity, float strength, float time) {
  // Time beyond one second is cut off, so a long stall cannot carry the content arbitrarily far.
  time = std::clamp(time, 0.f, 1.f);
  if (strength <= 0) {
    Vec3 travel = velocity * (60.f * time);
    return travel;
  }
  // Velocity is in units per sixtieth of a second, and the travel is its exact integral under
  // exponential decay, so the result does not depend on how the time is split into frames. With
  // velocity 1, strength 9 and time 1/60, decay is about 0.861 and travel about 0.929.
  const float decay = std::exp(-strength * time);
  Vec3 travel = velocity * (60.f * (1.f - decay) / strength);
  velocity = velocity * decay;
  return travel;
}

// Gives the share of the remaining distance to cover in this step. Strength 13 over 1/60 s gives
// about 0.195; two half steps end at the same place as one whole step.
float springLerp(float strength, float time) {
  if (strength <= 0 || time <= 0) return 0.f;
  return 1.f - std::exp(-strength * std::min(time, 1.f));
}

// --- SpringPanel -----------------------------------------------------------------------------

SpringPanel& SpringPanel::begin(SceneObject& object, Vec3 localTarget, float strength) {
  SpringPanel* sp = object.getComponent<SpringPanel>();
  if (!sp) sp = &object.addComponent<SpringPanel>();
  sp->target = localTarget;
  sp->strength = strength;
  // A reused spring may still hold the callback of its last run. Callers must therefore set
  // onFinished after begin returns.
  sp->onFinished = nullptr;
  sp->setEnabled(true);
  return *sp;
}

void SpringPanel::onFrame() {
  SceneObject& o = object();
  const Vec3 before = o.localPosition();
  Vec3 after = before + (target - before) * springLerp(strength, Time::unscaledDeltaTime());
  // The squared limit means within 0.1 units. The exponential approach would not land exactly, so
  // the position snaps to the target here.
  const bool done = (after - target).sqrMagnitude() < 0.01f;
  if (done) after = target;
  o.setLocalPosition(after);
  const Vec3 moved = after - before;
  // The clip window belongs to the moving object, so it shifts the opposite way to stay put while
  // the content slides through it.
  if (Panel* p = o.getComponent<Panel>()) p->setClipOffset(p->clipOffset - Vec2{moved.x, moved.y});
  if (auto* sv = o.getComponent<ScrollView>()) sv->updateScrollbars(false);
  if (done) {
    // Switching off comes before the callback, otherwise a spring begun inside it would be
    // disabled again. The callback runs from a copy because begin clears onFinished.
    setEnabled(false);
    if (onFinished) {
      auto fn = onFinished;  // the callback may start another spring
      fn();
    }
  }
}

// --- ScrollBar -------------------------------------------------------------------------------

void ScrollBar::setValue(float v, bool notify) {
  v = clamp01(v);
  layoutThumb();  // the size may have changed even when the value did not
  if (v == value) return;
  value = v;
  layoutThumb();
  if (notify) onChange.execute();
}

void ScrollBar::onPointerScroll(Vec2 notches, const PointerEvent& e) {
  if (auto* sv = dynamic_cast<ScrollView*>(view.get()); sv && sv->isActiveAndEnabled())
    sv->onPointerScroll(notches, e);
}

void ScrollBar::onFrame() {
  layoutThumb();
}

void ScrollBar::layoutThumb() {
  Widget* t = thumb.get();
  const Widget* track = object().getComponent<Widget>();
  if (!t || !track || &t->object() == &object()) return;
  const Rect r = track->localRect();
  const float length = vertical ? r.height : r.width;
  const float size = std::clamp(barSize * length, std::min(minThumb, length), length);
  // Value 0 puts the thumb at the top (vertical) or the left end of the track.
  const float travel = (length - size) * clamp01(value);
  const Vec2 centre = vertical ? Vec2{r.x + r.width * 0.5f, r.y + r.height - size * 0.5f - travel}
                               : Vec2{r.x + size * 0.5f + travel, r.y + r.height * 0.5f};
  if (vertical)
    t->setSize(r.width, size);
  else
    t->setSize(size, r.height);
  // The thumb's own pivot: its place is the centre less what the pivot moves it by.
  const Vec2 pivot = pivotOffset(t->pivot);
  SceneObject& o = t->object();
  const float w = vertical ? r.width : size, h = vertical ? size : r.height;
  o.setLocalPosition({centre.x + (pivot.x - 0.5f) * w, centre.y + (pivot.y - 0.5f) * h, o.localPosition().z});
}

void ScrollBar::onPointerPress(bool down, const PointerEvent&) {
  if (down) {
    dragged_ = false;
    return;
  }
  // A press and release without a drag event between them does not report a finished drag.
  if (dragged_) onDragFinished.execute();
  dragged_ = false;
}

void ScrollBar::onPointerDrag(const PointerEvent& e) {
  dragged_ = true;
  const Widget* w = object().getComponent<Widget>();
  if (!w || !e.camera) return;
  // Track length in pixels: the bar widget's extent along its axis, as seen on screen.
  const Vec3* c = w->worldCorners();
  const Vec3 a = e.camera->worldToScreenPoint(c[0]);
  const Vec3 b = e.camera->worldToScreenPoint(vertical ? c[1] : c[3]);
  // The thumb can travel only the part of the track it does not fill. A 200 pixel track with
  // barSize 0.25 leaves 150 pixels, so a 15 pixel drag changes the value by 0.1. A full-size thumb
  // leaves no travel and is stopped by the next check.
  const float length = (vertical ? std::fabs(b.y - a.y) : std::fabs(b.x - a.x)) * (1.f - barSize);
  if (length < 1e-3f) return;
  // The vertical value is 0 at the top and grows as the pointer moves down, hence the minus sign.
  const float dv = vertical ? -e.delta.y / length : e.delta.x / length;
  setValue(value + dv, true);
  if (auto* sv = dynamic_cast<ScrollView*>(view.get())) {
    if (vertical)
      sv->setDragAmount(-1.f, value, false);
    else
      sv->setDragAmount(value, -1.f, false);
  }
}

// --- ScrollView bounds and moves -------------------------------------------------------------

namespace {
struct Extent {
  float min, max;
};
Vec4 viewRegion(const Panel& p) {
  // The soft edge is not part of the view: content stops where it starts to fade.
  Vec4 r = p.finalClipRegion();
  if (p.clips()) {
    // Softness is taken off both sides: a region 200 wide with softness 10 counts as 180. In the
    // region, x and y are the centre, z and w the size.
    r.z = std::max(0.f, r.z - p.clipSoftness.x * 2);
    r.w = std::max(0.f, r.w - p.clipSoftness.y * 2);
  }
  return r;
}
}  // namespace

void ScrollView::onEnable() {
  // The back reference lets a drag on the bar move this view.
  if (ScrollBar* h = horizontalScrollBar.get()) h->view = Ref<Component>(this);
  if (ScrollBar* v = verticalScrollBar.get()) v->view = Ref<Component>(this);
  boundsValid_ = false;
}

bool ScrollView::canMoveHorizontally() const {
  return movement == Movement::Horizontal || movement == Movement::Unrestricted ||
         (movement == Movement::Custom && customMovement.x != 0);
}

bool ScrollView::canMoveVertically() const {
  return movement == Movement::Vertical || movement == Movement::Unrestricted ||
         (movement == Movement::Custom && customMovement.y != 0);
}

void ScrollView::setContentExtent(std::optional<Rect> extent) {
  extent_ = extent;
  boundsValid_ = false;
}

Rect ScrollView::bounds(bool recalculate) const {
  if (boundsValid_ && !recalculate) return bounds_;
  const SceneObject& o = object();
  const Mat4 toLocal = o.worldToLocal();
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
  if (extent_) {
    x0 = extent_->x, y0 = extent_->y;
    x1 = extent_->x + extent_->width, y1 = extent_->y + extent_->height;
  }
  for (const Widget* w : o.getComponentsInChildren<Widget>()) {
    if (&w->object() == &o || !w->isActiveAndEnabled()) continue;
    const Vec3* c = w->worldCorners();
    for (int i = 0; i < 4; ++i) {
      Vec3 p = toLocal.transformPoint(c[i]);
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
  }
  bounds_ = x0 > x1 ? Rect{0, 0, 0, 0} : Rect{x0, y0, x1 - x0, y1 - y0};
  boundsValid_ = true;
  return bounds_;
}

// Takes an offset in the parent's space, since it is added to the local position; moveAbsolute
// converts world offsets first.
void ScrollView::moveRelative(Vec3 relative) {
  SceneObject& o = object();
  o.setLocalPosition(o.localPosition() + relative);
  if (Panel* p = panel()) p->setClipOffset(p->clipOffset - Vec2{relative.x, relative.y});
  updateScrollbars(false);
}

void ScrollView::moveAbsolute(Vec3 worldOffset) {
  const SceneObject* parent = object().parent();
  moveRelative(parent ? parent->worldToLocal().transformVector(worldOffset) : worldOffset);
}

// Works out the correction that brings the content back into the view, without applying it. For a
// view from -100 to 100, content 300 wide starting at -80 gives x = -20, while content ending at
// 90 gives x = 10. An axis the view cannot move on stays 0.
Vec3 ScrollView::constrainOffset() const {
  const Panel* p = panel();
  if (!p) return {};
  const Rect b = bounds(true);
  const Vec4 r = viewRegion(*p);
  const Extent vx{r.x - r.z * 0.5f, r.x + r.z * 0.5f}, vy{r.y - r.w * 0.5f, r.y + r.w * 0.5f};
  const Extent cx{b.x, b.x + b.width}, cy{b.y, b.y + b.height};
  Vec3 off;
  if (canMoveHorizontally()) {
    // Content narrower than the view is left-aligned, like content pulled past its left edge.
    if (b.width <= r.z || cx.min > vx.min)
      off.x = vx.min - cx.min;
    else if (cx.max < vx.max)
      off.x = vx.max - cx.max;
  }
  if (canMoveVertically()) {
    // Content shorter than the view is top-aligned, like content pulled past its top edge.
    if (b.height <= r.w || cy.max < vy.max)
      off.y = vy.max - cy.max;
    else if (cy.min > vy.min)
      off.y = vy.min - cy.min;
  }
  return off;
}

bool ScrollView::restrictWithinBounds(bool instant) {
  const Vec3 off = constrainOffset();
  if (off.sqrMagnitude() < 1e-6f) return false;
  if (instant) {
    // A spring left running would pull the content away from the corrected place.
    if (auto* sp = object().getComponent<SpringPanel>()) sp->setEnabled(false);
    moveRelative(off);
    momentum_ = {};
  } else {
    SpringPanel::begin(object(), object().localPosition() + off, 13.f);
  }
  return true;
}

// Aligns the content's top left corner with the view's, on the axes that can move. Spring and
// momentum stop first so that neither carries it off again.
void ScrollView::resetPosition() {
  const Panel* p = panel();
  if (!p) return;
  if (auto* sp = object().getComponent<SpringPanel>()) sp->setEnabled(false);
  momentum_ = {};
  const Rect b = bounds(true);
  const Vec4 r = viewRegion(*p);
  Vec3 off;
  if (canMoveHorizontally()) off.x = (r.x - r.z * 0.5f) - b.x;
  if (canMoveVertically()) off.y = (r.y + r.w * 0.5f) - (b.y + b.height);
  if (off.sqrMagnitude() > 0) moveRelative(off);
  boundsValid_ = false;
  updateScrollbars(true);
}

void ScrollView::updateScrollbars(bool recalculateBounds) {
  ScrollBar* h = horizontalScrollBar.get();
  ScrollBar* v = verticalScrollBar.get();
  const Panel* p = panel();
  if ((!h && !v) || !p) return;
  const Rect b = bounds(recalculateBounds);
  const Vec4 r = viewRegion(*p);
  ignoreBarChange_ = true;
  if (h) {
    const float extra = b.width - r.z;
    // The thumb size is the visible share of the content: a view of 100 over content of 400 gives
    // 0.25. With the content's left edge 75 past the view's, the value is 75 / 300 = 0.25. Content
    // that fits gives size 1 and value 0.
    h->barSize = b.width > 0 ? std::min(1.f, r.z / b.width) : 1.f;
    h->setValue(extra > 0 ? ((r.x - r.z * 0.5f) - b.x) / extra : 0.f, true);
  }
  if (v) {
    const float extra = b.height - r.w;
    v->barSize = b.height > 0 ? std::min(1.f, r.w / b.height) : 1.f;
    v->setValue(extra > 0 ? ((b.y + b.height) - (r.y + r.w * 0.5f)) / extra : 0.f, true);
  }
  ignoreBarChange_ = false;
}

// A negative amount leaves its axis alone, as does content that fits the view. For a view from
// -100 to 100 and content 500 wide, x = 0.5 puts the left edge at -100 - 150 = -250, which centres
// the content.
void ScrollView::setDragAmount(float x, float y, bool updateScrollbarsToo) {
  const Panel* p = panel();
  if (!p) return;
  const Rect b = bounds(true);
  const Vec4 r = viewRegion(*p);
  Vec3 off;
  if (x >= 0 && canMoveHorizontally() && b.width > r.z) {
    const float wantMin = (r.x - r.z * 0.5f) - clamp01(x) * (b.width - r.z);
    off.x = wantMin - b.x;
  }
  if (y >= 0 && canMoveVertically() && b.height > r.w) {
    const float wantMax = (r.y + r.w * 0.5f) + clamp01(y) * (b.height - r.w);
    off.y = wantMax - (b.y + b.height);
  }
  SceneObject& o = object();
  // Moves directly instead of through moveRelative, which would refresh the bars even when the
  // caller, such as a bar being dragged, asked for that not to happen.
  o.setLocalPosition(o.localPosition() + off);
  if (Panel* pp = panel()) pp->setClipOffset(pp->clipOffset - Vec2{off.x, off.y});
  if (updateScrollbarsToo) updateScrollbars(false);
}

// --- ScrollView pointer and frame ------------------------------------------------------------

Vec3 ScrollView::worldDragOffset(const PointerEvent& e) const {
  if (!e.camera) return {};
  const SceneObject& o = object();
  // Both pointer positions are projected onto the plane of this object, so the content keeps up
  // with the pointer under a perspective camera too. A ray parallel to the plane has no hit, and
  // the offset is then zero.
  const Vec3 n = o.transformDirection(Vec3::forward());
  auto onPlane = [&](Vec2 screen, Vec3& out) {
    const Ray ray = e.camera->screenPointToRay(screen);
    const float d = dot(ray.direction, n);
    if (std::fabs(d) < 1e-8f) return false;
    out = ray.point(dot(o.position() - ray.origin, n) / d);
    return true;
  };
  Vec3 a, b;
  if (!onPlane(e.position - e.delta, a) || !onPlane(e.position, b)) return {};
  return b - a;
}

void ScrollView::onPointerPress(bool down, const PointerEvent&) {
  if (down) {
    pressed_ = true;
    dragStarted_ = false;
    // Touching the content stops any motion at once. The bounds are dropped as well, since the
    // children may have changed since they were measured.
    momentum_ = {};
    if (auto* sp = object().getComponent<SpringPanel>()) sp->setEnabled(false);
    boundsValid_ = false;
    return;
  }
  if (!pressed_) return;
  pressed_ = false;
  const Panel* p = panel();
  // With no drag effect the content snaps back into bounds; otherwise a spring takes it there.
  if (restrictWithinPanel && p && p->clips()) restrictWithinBounds(dragEffect == DragEffect::None);
  if (dragStarted_) {
    dragStarted_ = false;
    onDragFinished.execute();
  }
}

void ScrollView::onPointerDrag(const PointerEvent& e) {
  if (!pressed_) return;
  if (!dragStarted_) {
    dragStarted_ = true;
    onDragStarted.execute();
  }
  const SceneObject* parent = object().parent();
  const Vec3 world = worldDragOffset(e);
  Vec3 rel = parent ? parent->worldToLocal().transformVector(world) : world;
  rel.z = 0;
  switch (movement) {
    case Movement::Horizontal:
      rel.y = 0;
      break;
    case Movement::Vertical:
      rel.x = 0;
      break;
    case Movement::Unrestricted:
      break;
    case Movement::Custom:
      // A factor of 0 locks the axis and a negative one reverses it.
      rel.x *= customMovement.x;
      rel.y *= customMovement.y;
      break;
  }
  // A third of the old momentum is kept, so recent movement dominates. With momentumAmount 30 and
  // a steady 10 units per event, each event adds 3 and the sum approaches 4.5, apart from the
  // fading in onFrame.
  if (dragEffect != DragEffect::None) momentum_ = momentum_ * (1.f / 3.f) + rel * (0.01f * momentumAmount);
  moveRelative(rel);
  const Panel* p = panel();
  // MomentumAndSpring may be dragged past the edge and returns on release; other effects are held
  // at the edge during the drag.
  if (restrictWithinPanel && p && p->clips() && dragEffect != DragEffect::MomentumAndSpring)
    restrictWithinBounds(true);
}

void ScrollView::onFrame() {
  const float dt = Time::unscaledDeltaTime();
  if (pressed_) {
    // Holding still lets the momentum fade, so a drag that stopped before release does not fly.
    springDampen(momentum_, 9.f, dt);
    return;
  }
  if (momentum_.sqrMagnitude() <= 1e-8f) {
    momentum_ = {};
    return;
  }
  if (dragEffect == DragEffect::None) {
    momentum_ = {};
    return;
  }
  // A momentum of 1 carries the content about 60 / 9 = 6.7 units in total before it dies out.
  moveRelative(springDampen(momentum_, 9.f, dt));
  const Panel* p = panel();
  if (!restrictWithinPanel || !p || !p->clips()) return;
  if (constrainOffset().sqrMagnitude() < 1e-6f) return;
  if (dragEffect == DragEffect::MomentumAndSpring) {
    // The spring path of restrictWithinBounds does not clear the momentum, so it is cleared here
    // to keep the two from moving the content together.
    momentum_ = {};
    restrictWithinBounds(false);
  } else {
    restrictWithinBounds(true);
  }
}

void ScrollView::onPointerScroll(Vec2 notches, const PointerEvent&) {
  if (scrollWheelFactor == 0 || !std::isfinite(notches.x) || !std::isfinite(notches.y)) return;
  const Panel* p = panel();
  if (!p) return;
  // A wheel has one axis, a view may have the other: then the wheel's turn scrolls that way
  // (towards the player: to the right), and a tilt scrolls sideways.
  Vec3 rel;
  if (canMoveVertically()) {
    rel.y = -notches.y * scrollWheelFactor;
    if (canMoveHorizontally()) rel.x = -notches.x * scrollWheelFactor;
  } else if (canMoveHorizontally()) {
    rel.x = (notches.y - notches.x) * scrollWheelFactor;
  }
  if (movement == Movement::Custom) {
    rel.x *= customMovement.x;
    rel.y *= customMovement.y;
  }
  if (rel.sqrMagnitude() == 0) return;
  if (auto* sp = object().getComponent<SpringPanel>()) sp->setEnabled(false);
  // While it moves, a momentum that points the way it goes (lists read their direction from
  // it); none after: a notch moves the content by its step and no further.
  momentum_ = rel * 1e-3f;
  moveRelative(rel);
  momentum_ = {};
  boundsValid_ = false;
  if (restrictWithinPanel && p->clips()) restrictWithinBounds(true);
  updateScrollbars(true);
}

// --- DragScrollView --------------------------------------------------------------------------

ScrollView* DragScrollView::view() const {
  // An assigned view takes precedence over one found among the parents.
  if (ScrollView* s = scrollView.get()) return s;
  return object().getComponentInParent<ScrollView>();
}

void DragScrollView::onPointerPress(bool down, const PointerEvent& e) {
  ScrollView* s = view();
  // A view on this same object has pointer handlers of its own, and forwarding to it would apply
  // the movement twice.
  if (s && &s->object() != &object() && s->isActiveAndEnabled()) s->onPointerPress(down, e);
}

void DragScrollView::onPointerDrag(const PointerEvent& e) {
  ScrollView* s = view();
  if (s && &s->object() != &object() && s->isActiveAndEnabled()) s->onPointerDrag(e);
}

void DragScrollView::onPointerScroll(Vec2 notches, const PointerEvent& e) {
  ScrollView* s = view();
  if (s && &s->object() != &object() && s->isActiveAndEnabled()) s->onPointerScroll(notches, e);
}

}  // namespace ls::ui
