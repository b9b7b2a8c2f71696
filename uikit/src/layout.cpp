// UI root scaling, the screen-spanning widget, tables and the add-child helper.
#include "ls/uikit/layout.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ls/engine/screen.hpp"

namespace ls::ui {

namespace {
// Not owned. apply adds a root once; onDisable and the destructor take it out.
std::vector<UiRoot*>& roots() {
  static std::vector<UiRoot*> r;
  return r;
}
}  // namespace

void UiRoot::apply() {
  auto& r = roots();
  if (std::find(r.begin(), r.end(), this) == r.end()) r.push_back(this);
  const float h = referenceHeight > 1.f ? referenceHeight : 1.f;
  // Makes referenceHeight units measure 2 world units: a height of 720 gives a scale of about
  // 0.00278. Heights of 1 or less count as 1, which keeps the division sound.
  const float s = 2.f / h;
  // Setting the scale marks the whole UI moved: only do it when it changes.
  if (object().localScale() != Vec3{s, s, s}) object().setLocalScale({s, s, s});
}

void UiRoot::onDisable() {
  std::erase(roots(), this);
}

UiRoot::~UiRoot() {
  std::erase(roots(), this);
}

float UiRoot::uiWidth() const {
  const int w = screen::width(), h = screen::height();
  // Height is fixed and width follows the aspect ratio: a reference of 720 on a 1920 x 1080 screen
  // gives 1280. Without a screen height the area is taken as square.
  return h > 0 ? referenceHeight * static_cast<float>(w) / static_cast<float>(h) : referenceHeight;
}

// The earliest enrolled active root, used by ScreenSpan and Anchor for objects that have no root
// above them.
UiRoot* UiRoot::first() {
  for (UiRoot* r : roots())
    if (r->isActiveAndEnabled()) return r;
  return nullptr;
}

void ScreenSpan::updateLayout() {
  UiRoot* root = object().getComponentInParent<UiRoot>();
  if (!root) root = UiRoot::first();
  // With no root anywhere the widget keeps its present size.
  if (!root) return;
  width = root->uiWidth();
  height = root->uiHeight();
}

// The result is in root units with the origin at the screen's centre, y up.
Rect Anchor::span(const UiRoot& root, bool safeArea) {
  const float w = root.uiWidth(), h = root.uiHeight();
  const Rect full{-w / 2, -h / 2, w, h};
  const int pxH = screen::height();
  if (!safeArea || pxH <= 0) return full;
  // With 720 units on 1440 pixels k is 0.5, so a safe area from pixel 60 with height 1320 becomes
  // y = 30 - 360 = -330 and height 660.
  const float k = h / static_cast<float>(pxH);  // UI units per pixel
  const Rect sa = screen::safeArea();
  Rect r{sa.x * k - w / 2, sa.y * k - h / 2, sa.width * k, sa.height * k};
  // A safe area reaching past the screen (bad device data) is cut to the screen.
  const float x0 = std::max(r.x, full.x), y0 = std::max(r.y, full.y);
  const float x1 = std::min(r.x + r.width, full.x + full.width),
              y1 = std::min(r.y + r.height, full.y + full.height);
  // A safe area that does not overlap the screen is ignored in favour of the full rectangle.
  if (x1 <= x0 || y1 <= y0) return full;
  return {x0, y0, x1 - x0, y1 - y0};
}

void Anchor::apply() {
  const UiRoot* root = object().getComponentInParent<UiRoot>();
  if (!root) root = UiRoot::first();
  if (!root) return;
  const Rect s = span(*root, insideSafeArea);
  // point is a fraction of the span measured from its bottom left: (1, 0) with offset (-10, 10)
  // lands 10 units in from the right edge and 10 up from the bottom.
  const Vec3 inRoot{s.x + point.x * s.width + offset.x, s.y + point.y * s.height + offset.y, 0};
  // Goes through world space so the anchor works at any depth below the root, or outside it. The
  // object's own z is kept.
  const Vec3 world = root->object().transformPoint(inRoot);
  Vec3 local = object().parent() ? object().parent()->inverseTransformPoint(world) : world;
  local.z = object().localPosition().z;
  // Setting a position marks the subtree moved: only when it changes.
  const Vec3 now = object().localPosition();
  // The tolerance absorbs rounding from the conversions, which could otherwise mark the subtree
  // moved on each call.
  if (std::fabs(now.x - local.x) > 1e-3f || std::fabs(now.y - local.y) > 1e-3f)
    object().setLocalPosition(local);
  if (Widget* wd = object().getComponent<Widget>()) {
    // The inset is taken off both sides: 1280 with an inset of 20 leaves 1240. The result never
    // drops below zero.
    if (stretchWidth) wd->width = std::max(0.f, s.width - 2 * inset.x);
    if (stretchHeight) wd->height = std::max(0.f, s.height - 2 * inset.y);
  }
}

// Box around the enabled widgets' corners, aligned to the axes of relativeTo, so a rotated widget
// counts with its full extent.
Rect widgetBounds(const SceneObject& object, const SceneObject& relativeTo) {
  const Mat4 toLocal = relativeTo.worldToLocal();
  // Starts inside out so the first corner sets all four limits. If no widget contributes, x0 stays
  // above x1 and the result is an empty rectangle.
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
  for (const Widget* w : object.getComponentsInChildren<Widget>()) {
    if (!w->enabled()) continue;
    const Vec3* c = w->worldCorners();
    for (int i = 0; i < 4; ++i) {
      const Vec3 p = toLocal.transformPoint(c[i]);
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
  }
  if (x0 > x1) return {0, 0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

void Table::onFrame() {
  // Lay out again when the set of shown children changes (a line added or hidden).
  uint64_t sig = 1469598103934665603ull;
  for (SceneObject* c : object().children()) {
    if (hideInactive && !c->activeSelf()) continue;
    // Hashes the shown children's addresses in order, so adding, hiding or reordering one changes
    // the value. A child that only changes size does not; repositionNow requests a new layout
    // then.
    sig = (sig ^ reinterpret_cast<uintptr_t>(c)) * 1099511628211ull;
  }
  if (repositionNow || sig != signature_) {
    signature_ = sig;
    reposition();
  }
}

void Table::reposition() {
  repositionNow = false;
  std::vector<SceneObject*> items;
  for (SceneObject* c : object().children())
    if (!hideInactive || c->activeSelf()) items.push_back(c);
  if (sortByName)
    std::stable_sort(items.begin(), items.end(),
                     [](SceneObject* a, SceneObject* b) { return a->name() < b->name(); });
  // A column count of zero or less puts everything in a single row.
  const size_t cols = columns > 0 ? static_cast<size_t>(columns) : std::max<size_t>(1, items.size());
  // Division rounded up: 7 items in 3 columns need 3 rows.
  const size_t rows = items.empty() ? 0 : (items.size() + cols - 1) / cols;
  std::vector<Rect> b(items.size());
  std::vector<float> colW(cols, 0.f), rowH(rows, 0.f);
  for (size_t i = 0; i < items.size(); ++i) {
    // Measured in the item's own space, so its current position does not influence the result and
    // repeated layouts agree.
    b[i] = widgetBounds(*items[i], *items[i]);
    colW[i % cols] = std::max(colW[i % cols], b[i].width);
    rowH[i / cols] = std::max(rowH[i / cols], b[i].height);
  }
  float y = 0;
  for (size_t r = 0; r < rows; ++r) {
    float x = 0;
    for (size_t c = 0; c < cols; ++c) {
      const size_t i = r * cols + c;
      if (i >= items.size()) break;
      // Put the child's bounds' top-left (or bottom-left going up) at the cell's corner.
      Vec3 lp = items[i]->localPosition();
      // Cancels the offset of the child's own bounds: with padding 5 and bounds starting at -50,
      // the first child goes to 55 and its left edge to 5. A column 100 wide moves the next cell
      // by 110.
      const float px = padding.x + x - b[i].x;
      // Going down, the top edge is placed: padding 5 with bounds from -10 to 10 gives -5 - 10 =
      // -15, so the top edge lies at -5.
      const float py = direction == TableDirection::Down ? -(padding.y + y) - (b[i].y + b[i].height)
                                                         : (padding.y + y) - b[i].y;
      items[i]->setLocalPosition({px, py, lp.z});
      x += colW[c] + padding.x * 2;
    }
    y += rowH[r] + padding.y * 2;
  }
}

SceneObject& addChild(SceneObject& parent, const SceneObject& templ) {
  SceneObject& copy = instantiate(templ, &parent);
  copy.setLayer(parent.layer());
  // Resets the copied transform so that the template's own placement does not carry over to the
  // new parent.
  copy.setLocalPosition(Vec3::zero());
  copy.setLocalRotation(Quat::identity());
  copy.setLocalScale(Vec3::one());
  // Widgets enabled during the copy looked for their panel before the placement was final.
  for (Widget* w : copy.getComponentsInChildren<Widget>()) w->refreshPanel();
  return copy;
}

SceneObject& addChild(SceneObject& parent, std::string name) {
  SceneObject& o = createObject(std::move(name), &parent);
  o.setLayer(parent.layer());
  return o;
}

Camera& createUiCamera(std::string name, int layer, float depth, bool clearDepthOnly) {
  SceneObject& o = createObject(std::move(name));
  o.setLayer(layer);
  o.setPosition({0, 0, -10});
  Camera& cam = o.addComponent<Camera>();
  cam.orthographic = true;
  cam.orthographicSize = 1;
  // Draws just this one layer, which is also how UiCamera::forLayer finds the camera. No UiCamera
  // is added here, and UiCamera::hitAt goes through those, so pointer input needs one as well.
  cam.cullingMask = LayerMask::layer(layer);
  cam.depth = depth;
  cam.clearDepthOnly = clearDepthOnly;
  return cam;
}

}  // namespace ls::ui
