// Panels (registry, clip region, draw order) and the widget base (geometry, panel lookup).
#include "ls/uikit/widget.hpp"

#include <algorithm>
#include <cmath>

namespace ls::ui {

namespace {
// The list is built on first use, so it is ready however early a panel is enabled. It holds plain
// pointers without owning them, so a panel must leave it before it is destroyed.
std::vector<Panel*>& panelRegistry() {
  static std::vector<Panel*> r;
  return r;
}
// A pointer that isn't in the list is ignored, so a panel can be erased in onDisable and again in
// its destructor.
void eraseOne(std::vector<Panel*>& v, Panel* p) {
  auto it = std::find(v.begin(), v.end(), p);
  if (it != v.end()) v.erase(it);
}
}  // namespace

// --- Panel -----------------------------------------------------------------------------------

void Panel::onEnable() {
  auto& r = panelRegistry();
  if (std::find(r.begin(), r.end(), this) == r.end()) r.push_back(this);
  // Widgets enabled before this panel looked up another panel (or none): adopt those whose
  // nearest panel is now this one.
  for (Widget* w : object().getComponentsInChildren<Widget>()) {
    if (!w->isActiveAndEnabled()) continue;
    // The nearest panel decides: a widget below a nested panel fails the first test and stays
    // where it is.
    if (w->object().getComponentInParent<Panel>() == this && w->panel() != this) w->refreshPanel();
  }
}

void Panel::onDisable() {
  eraseOne(panelRegistry(), this);
  // A copy is needed because widgets_ is emptied before the second loop runs over the same
  // widgets.
  auto ws = widgets_;
  // The back references go first, so refreshPanel later sees no previous panel and doesn't call
  // removeWidget on this one.
  for (Widget* w : ws) w->panel_.reset();
  widgets_.clear();
  drawOrder_.clear();
  // Widgets below re-home to an outer panel, if any.
  for (Widget* w : ws)
    if (w->isActiveAndEnabled()) w->refreshPanel();
}

// Widgets may outlive the panel; clearing their references keeps their own destructors from
// reaching into it. No new panel is looked up here.
Panel::~Panel() {
  eraseOne(panelRegistry(), this);
  for (Widget* w : widgets_) w->panel_.reset();
}

// x and y are the centre, z and w the full width and height. A base of {0, 0, 200, 100} with
// offset {10, -20} gives {10, -20, 200, 100}, which spans x -90 to 110 and y -70 to 30.
Vec4 Panel::finalClipRegion() const {
  return {baseClipRegion.x + clipOffset.x, baseClipRegion.y + clipOffset.y, baseClipRegion.z,
          baseClipRegion.w};
}

// An unchanged offset returns before the callback, so a handler that sets the same offset again
// doesn't recurse.
void Panel::setClipOffset(Vec2 offset) {
  if (offset == clipOffset) return;
  clipOffset = offset;
  if (onClipMove) {
    auto handler = onClipMove;  // the handler may replace itself
    handler(*this);
  }
}

void Panel::worldCorners(Vec3 out[4]) const {
  Vec4 r = finalClipRegion();
  float x0 = r.x - r.z * 0.5f, x1 = r.x + r.z * 0.5f;
  float y0 = r.y - r.w * 0.5f, y1 = r.y + r.w * 0.5f;
  const Mat4& m = object().localToWorld();
  // Corners run bottom-left, top-left, top-right, bottom-right in the panel's own space, the order
  // Widget::worldCorners uses too.
  out[0] = m.transformPoint({x0, y0, 0});
  out[1] = m.transformPoint({x0, y1, 0});
  out[2] = m.transformPoint({x1, y1, 0});
  out[3] = m.transformPoint({x1, y0, 0});
}

bool Panel::containsWorldPoint(Vec3 world) const {
  if (!clips()) return true;
  // Testing in the panel's local space takes its rotation and scale into account. Points exactly
  // on an edge count as inside.
  Vec3 p = object().inverseTransformPoint(world);
  Vec4 r = finalClipRegion();
  return std::fabs(p.x - r.x) <= r.z * 0.5f && std::fabs(p.y - r.y) <= r.w * 0.5f;
}

void Panel::addWidget(Widget* w) {
  if (std::find(widgets_.begin(), widgets_.end(), w) == widgets_.end()) widgets_.push_back(w);
  orderDirty_ = true;
}

void Panel::removeWidget(Widget* w) {
  auto it = std::find(widgets_.begin(), widgets_.end(), w);
  if (it != widgets_.end()) widgets_.erase(it);
  // Until the next refresh drawOrder_ still holds the removed pointer. The flag makes refresh
  // rebuild the list without first reading depths through it.
  orderDirty_ = true;
}

void Panel::refresh() {
  if (!orderDirty_) {
    // Depths are public fields: a changed depth shows as an unsorted draw order.
    for (size_t i = 1; i < drawOrder_.size(); ++i)
      if (drawOrder_[i - 1]->depth > drawOrder_[i]->depth) {
        orderDirty_ = true;
        break;
      }
  }
  if (orderDirty_) {
    drawOrder_ = widgets_;
    // Stable, so widgets of equal depth keep the order in which they joined: depths 2, 0, 2, 1
    // become 0, 1, 2, 2 with the earlier 2 still first.
    std::stable_sort(drawOrder_.begin(), drawOrder_.end(),
                     [](const Widget* a, const Widget* b) { return a->depth < b->depth; });
    orderDirty_ = false;
  }
  for (Widget* w : drawOrder_) {
    w->updateLayout();
    // Called for its side effect of filling the corner cache, and after updateLayout so that a
    // size changed there is included.
    w->worldCorners();
  }
}

// Uses drawOrder_ as the last refresh left it, so refresh must run first after widgets are added,
// removed or given a new depth.
std::vector<DrawQuad> Panel::drawList() const {
  std::vector<DrawQuad> out;
  Vec4 clip;
  if (clips()) {
    Vec3 c[4];
    worldCorners(c);
    // Corners 0 and 2 are diagonally opposite. Taking min and max keeps the box ordered as {min x,
    // min y, max x, max y} even when a negative scale swaps them.
    clip = {std::min(c[0].x, c[2].x), std::min(c[0].y, c[2].y), std::max(c[0].x, c[2].x),
            std::max(c[0].y, c[2].y)};
  }
  for (Widget* w : drawOrder_) {
    // Marks where this widget's quads begin, since one widget may append several or none.
    size_t first = out.size();
    w->appendQuads(out);
    if (clips())
      for (size_t i = first; i < out.size(); ++i) {
        out[i].clipped = true;
        out[i].clip = clip;
      }
  }
  return out;
}

std::vector<Panel*> Panel::all() {
  std::vector<Panel*> v = panelRegistry();
  // The swapped arguments put a panel ahead of those in front of it, so the list runs from back to
  // front. Sorting a copy leaves the registry in enabling order.
  std::stable_sort(v.begin(), v.end(), [](const Panel* a, const Panel* b) { return panelInFront(*b, *a); });
  return v;
}

// --- Widget ----------------------------------------------------------------------------------

Vec2 pivotOffset(Pivot p) {
  // Offsets are fractions of the size measured from the bottom-left corner, with y pointing up.
  switch (p) {
    case Pivot::TopLeft:
      return {0, 1};
    case Pivot::Top:
      return {0.5f, 1};
    case Pivot::TopRight:
      return {1, 1};
    case Pivot::Left:
      return {0, 0.5f};
    case Pivot::Center:
      return {0.5f, 0.5f};
    case Pivot::Right:
      return {1, 0.5f};
    case Pivot::BottomLeft:
      return {0, 0};
    case Pivot::Bottom:
      return {0.5f, 0};
    case Pivot::BottomRight:
      return {1, 0};
  }
  return {0.5f, 0.5f};
}

void Widget::onEnable() {
  refreshPanel();
}

void Widget::onDisable() {
  if (Panel* p = panel_.get()) p->removeWidget(this);
  panel_.reset();
}

Widget::~Widget() {
  if (Panel* p = panel_.get()) p->removeWidget(this);
}

void Widget::refreshPanel() {
  Panel* now = object().getComponentInParent<Panel>();
  // An inactive panel counts as none, so the widget leaves its old panel without joining another.
  if (now && !now->isActiveAndEnabled()) now = nullptr;
  Panel* before = panel_.get();
  if (now == before) return;
  if (before) before->removeWidget(this);
  panel_ = Ref<Panel>(now);
  if (now) now->addWidget(this);
}

float Widget::finalAlpha() const {
  Panel* p = panel_.get();
  return color.a * (p ? p->alpha : 1.f);
}

void Widget::setDepth(int d) {
  if (d == depth) return;
  depth = d;
  // Spares refresh the scan for unsorted depths; writing the field directly relies on that scan.
  if (Panel* p = panel_.get()) p->orderDirty_ = true;
}

Rect Widget::localRect() const {
  // The pivot sits at the local origin. A 100 by 40 widget gives {-50, -20, 100, 40} for Center
  // and {0, -40, 100, 40} for TopLeft.
  Vec2 o = pivotOffset(pivot);
  return {-o.x * width, -o.y * height, width, height};
}

const Vec3* Widget::worldCorners() const {
  const uint64_t v = object().transformVersion();
  // Size and pivot are compared as well as the transform version because they change the corners
  // without moving the object. The returned pointer refers to the widget's own array, which a
  // later call may overwrite.
  if (v != cornersVersion_ || cachedW_ != width || cachedH_ != height || cachedPivot_ != pivot) {
    Rect r = localRect();
    const Mat4& m = object().localToWorld();
    corners_[0] = m.transformPoint({r.x, r.y, 0});
    corners_[1] = m.transformPoint({r.x, r.y + r.height, 0});
    corners_[2] = m.transformPoint({r.x + r.width, r.y + r.height, 0});
    corners_[3] = m.transformPoint({r.x + r.width, r.y, 0});
    cornersVersion_ = v;
    cachedW_ = width;
    cachedH_ = height;
    cachedPivot_ = pivot;
  }
  return corners_;
}

void Widget::makePixelPerfect() {
  // A plain widget has no content size: whole units and an upright unit scale suffice.
  width = std::round(width);
  // std::round takes halves away from zero: 10.5 becomes 11 and -2.5 becomes -3.
  height = std::round(height);
  Vec3 p = object().localPosition();
  object().setLocalPosition({std::round(p.x), std::round(p.y), p.z});
}

void Widget::appendQuads(std::vector<DrawQuad>&) const {}

void Widget::quadFor(Rect r, Vec2 uvMin, Vec2 uvMax, Color c, std::string texture, DrawQuad& q) const {
  // Works from `r` and not from the cached corners, so a quad may cover just part of the widget.
  // The clip fields are left for Panel::drawList to fill.
  const Mat4& m = object().localToWorld();
  q.corners[0] = m.transformPoint({r.x, r.y, 0});
  q.corners[1] = m.transformPoint({r.x, r.y + r.height, 0});
  q.corners[2] = m.transformPoint({r.x + r.width, r.y + r.height, 0});
  q.corners[3] = m.transformPoint({r.x + r.width, r.y, 0});
  q.uvMin = uvMin;
  q.uvMax = uvMax;
  q.color = c;
  q.texture = std::move(texture);
}

}  // namespace ls::ui
