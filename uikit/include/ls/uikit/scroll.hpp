#pragma once
// Scroll views, scroll bars and springs.
//
// Sections: spring helpers, SpringPanel, ScrollBar, ScrollView, DragScrollView.
//
// A scroll view sits on a clipping panel's object. Moving the content moves the panel's object
// and shifts the clip offset the other way, so the clip region stays put on screen while the
// content under it moves. Offsets and bounds are in the panel's local UI units.
//
// Momentum: each drag adds its movement × momentumAmount / 100 to the momentum vector, which
// also keeps a third of what it held before. After release the momentum decays (spring
// dampening, strength 9) and its travel moves the content until it falls below 1e-4.
#include <optional>

#include "ls/core/fields.hpp"
#include "ls/engine/math.hpp"
#include "ls/uikit/callbacks.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/widget.hpp"

namespace ls::ui {

// --- spring helpers --------------------------------------------------------------------------

/// Travel of a velocity (UI units per 1/60 s) dampened by `strength` over `time` seconds;
/// the velocity is decayed in place. The whole travel of v is v × 60 / strength.
Vec3 springDampen(Vec3& velocity, float strength, float time);
/// Fraction of the way a spring of `strength` closes in `time` seconds.
float springLerp(float strength, float time);

// --- SpringPanel -----------------------------------------------------------------------------

/// Springs a panel's object to a local position; the panel's clip offset moves the other way.
class SpringPanel : public Component {
 public:
  Vec3 target;
  float strength = 10.f;
  LS_FIELDS(SpringPanel, target, strength)

  /// Called once when the target is reached (one slot: begin() clears it).
  std::function<void()> onFinished;

  /// Starts (or retargets) the spring on `object`, adding the component when missing.
  static SpringPanel& begin(SceneObject& object, Vec3 localTarget, float strength);
  void onFrame() override;
};

// --- ScrollBar -------------------------------------------------------------------------------

class ScrollView;

/// A bar whose value (0..1) and size (0..1) show where the view is; dragging it moves the view.
/// With a thumb, the bar lays it out along its own widget (the track) every frame: as long as
/// barSize of the track (at least minThumb units) and as far along as the value says.
class ScrollBar : public Component, public PointerHandler {
 public:
  float value = 0.f;
  float barSize = 1.f;
  /// The bar runs vertically (value 0 at the top) instead of horizontally (0 at the left).
  bool vertical = false;
  CallbackList onChange;
  CallbackList onDragFinished;
  /// The widget that shows where the view is (a child of the bar's object); none: no thumb.
  Ref<Widget> thumb;
  /// The shortest thumb, in UI units, so that a long list keeps one to grab.
  float minThumb = 40.f;
  LS_FIELDS(ScrollBar, value, barSize, vertical, onChange, onDragFinished, thumb, minThumb)

  /// Sets the value; `notify` runs onChange when it changed.
  void setValue(float v, bool notify = true);
  void onPointerDrag(const PointerEvent& e) override;
  void onPointerPress(bool down, const PointerEvent& e) override;
  /// Scrolls the view the bar belongs to.
  void onPointerScroll(Vec2 notches, const PointerEvent& e) override;
  void onFrame() override;
  /// Places the thumb for the value and size now.
  void layoutThumb();

  /// The scroll view that follows this bar (set by the view).
  Ref<Component> view;

 private:
  bool dragged_ = false;
};

// --- ScrollView ------------------------------------------------------------------------------

enum class Movement : int32_t { Horizontal = 0, Vertical = 1, Unrestricted = 2, Custom = 3 };
enum class DragEffect : int32_t { None = 0, Momentum = 1, MomentumAndSpring = 2 };

class ScrollView : public Component, public PointerHandler {
 public:
  Movement movement = Movement::Horizontal;
  DragEffect dragEffect = DragEffect::MomentumAndSpring;
  /// Axis factors of the Custom movement.
  Vec2 customMovement{1, 0};
  bool restrictWithinPanel = true;
  float momentumAmount = 35.f;
  Ref<ScrollBar> horizontalScrollBar;
  Ref<ScrollBar> verticalScrollBar;
  CallbackList onDragStarted;
  CallbackList onDragFinished;
  /// UI units the content moves per notch of the mouse wheel; 0: the wheel does nothing.
  float scrollWheelFactor = 100.f;
  LS_FIELDS(ScrollView, movement, dragEffect, customMovement, restrictWithinPanel, momentumAmount,
            horizontalScrollBar, verticalScrollBar, onDragStarted, onDragFinished, scrollWheelFactor)

  void onEnable() override;
  void onFrame() override;

  Panel* panel() const { return object().getComponent<Panel>(); }
  bool canMoveHorizontally() const;
  bool canMoveVertically() const;
  Vec3 currentMomentum() const { return momentum_; }
  void setCurrentMomentum(Vec3 m) { momentum_ = m; }
  bool isDragging() const { return pressed_ && dragStarted_; }

  /// Bounds of the content widgets in the panel's local space (recomputed when asked), and of
  /// the content extent when one is set.
  Rect bounds(bool recalculate = true) const;
  /// A rectangle (in the same space) that the bounds cover besides the widgets: what a recycling
  /// list holds in all, of which only a few rows have item objects at a time. None: widgets only.
  void setContentExtent(std::optional<Rect> extent);
  const std::optional<Rect>& contentExtent() const { return extent_; }
  /// Moves the content by `relative` (local units): the panel's object moves, the clip offset
  /// compensates.
  void moveRelative(Vec3 relative);
  /// Moves the content by a world-space offset.
  void moveAbsolute(Vec3 worldOffset);
  /// Offset that brings the content back within the clip region (zero when inside).
  Vec3 constrainOffset() const;
  /// Brings the content within bounds, at once or by a spring; false when it was inside.
  bool restrictWithinBounds(bool instant);
  /// Puts the content at its start (top / left edge at the clip region's), stops any motion.
  void resetPosition();
  /// Moves the scroll bars to the view's position; `recalculateBounds` first re-measures the
  /// content.
  void updateScrollbars(bool recalculateBounds);
  /// Moves the view to a bar's value (0..1) on one axis.
  void setDragAmount(float x, float y, bool updateScrollbarsToo);

  void onPointerPress(bool down, const PointerEvent& e) override;
  void onPointerDrag(const PointerEvent& e) override;
  /// The wheel moves the content scrollWheelFactor per notch along the view's axis (turning it
  /// towards the player shows what lies below, or to the right), held within the bounds.
  void onPointerScroll(Vec2 notches, const PointerEvent& e) override;

 private:
  Vec3 worldDragOffset(const PointerEvent& e) const;
  std::optional<Rect> extent_;
  Vec3 momentum_;
  mutable Rect bounds_;
  mutable bool boundsValid_ = false;
  bool pressed_ = false;
  bool dragStarted_ = false;
  bool ignoreBarChange_ = false;
  friend class ScrollBar;
};

/// Forwards the drags on its object (an item of a list) to the scroll view in its parents.
class DragScrollView : public Component, public PointerHandler {
 public:
  Ref<ScrollView> scrollView;  // empty: the first in the parents
  LS_FIELDS(DragScrollView, scrollView)

  ScrollView* view() const;
  void onPointerPress(bool down, const PointerEvent& e) override;
  void onPointerDrag(const PointerEvent& e) override;
  void onPointerScroll(Vec2 notches, const PointerEvent& e) override;
};

}  // namespace ls::ui
