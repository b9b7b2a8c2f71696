#pragma once
// Panels and widgets.
//
// Sections: DrawQuad, Panel, Widget.
//
// A panel gathers the widgets below it (up to the next panel), orders them by depth and holds
// the clip region. Draw order, and so hit order, runs by panel (sorting order when the panel
// uses it, then depth) and then by widget depth; higher is in front.
//
// Units: UI units are the local units of the UI root (see UiRoot); a widget's width and height
// are UI units in its own object's space. A panel's clip region is (centre x, centre y, width,
// height) in the panel object's local space, where its content's local positions also live.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/core/json.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace ls::ui {

class Widget;

// --- DrawQuad --------------------------------------------------------------------------------

/// What a renderer draws for a widget: a textured quad, colour and clip rectangle.
struct DrawQuad {
  Vec3 corners[4];  // world space: bottom-left, top-left, top-right, bottom-right
  Vec2 uvMin{0, 0}, uvMax{1, 1};
  Color color;
  std::string texture;  // resource path of the texture; for glyphs "font:<path>"
  uint32_t glyph = 0;   // code point for glyph quads, 0 otherwise
  bool clipped = false;
  Vec4 clip;  // world-space clip rectangle (min x, min y, max x, max y) when clipped
};

// --- Panel -----------------------------------------------------------------------------------

enum class Clipping : int32_t { None = 0, Soft = 1 };

class Panel : public Component {
 public:
  int depth = 0;
  int sortingOrder = 0;
  bool useSortingOrder = false;
  float alpha = 1.f;
  Clipping clipping = Clipping::None;
  Vec4 baseClipRegion{0, 0, 300, 200};  // centre x, centre y, width, height (local)
  Vec2 clipOffset{0, 0};
  Vec2 clipSoftness{4, 4};
  LS_FIELDS(Panel, depth, sortingOrder, useSortingOrder, alpha, clipping, baseClipRegion, clipOffset,
            clipSoftness)

  /// Called with the panel whenever its clip offset changes (one slot: setting replaces).
  std::function<void(Panel&)> onClipMove;

  Panel() = default;
  /// A copy has the settings but none of the widgets (they register as they are enabled).
  Panel(const Panel& o)
      : Component(o),
        depth(o.depth),
        sortingOrder(o.sortingOrder),
        useSortingOrder(o.useSortingOrder),
        alpha(o.alpha),
        clipping(o.clipping),
        baseClipRegion(o.baseClipRegion),
        clipOffset(o.clipOffset),
        clipSoftness(o.clipSoftness) {}

  void onEnable() override;
  void onDisable() override;
  ~Panel() override;

  bool clips() const { return clipping != Clipping::None; }
  /// Clip region with the offset applied (centre x, centre y, width, height; local space).
  Vec4 finalClipRegion() const;
  void setClipOffset(Vec2 offset);
  /// World corners of the final clip region: bottom-left, top-left, top-right, bottom-right.
  void worldCorners(Vec3 out[4]) const;
  /// Whether a world point lies inside the clip region (always true without clipping).
  bool containsWorldPoint(Vec3 world) const;
  /// Effective sorting order (0 unless the panel uses sorting orders).
  int effectiveSortingOrder() const { return useSortingOrder ? sortingOrder : 0; }

  /// Widgets drawn by this panel, in draw order (refreshed by refresh()).
  const std::vector<Widget*>& widgets() const { return drawOrder_; }
  /// Updates cached widget geometry and the draw order; the UI system calls it every frame.
  void refresh();
  /// Quads of every widget of this panel in draw order.
  std::vector<DrawQuad> drawList() const;

  /// Every enabled panel, in draw order (back to front).
  static std::vector<Panel*> all();

 private:
  friend class Widget;
  void addWidget(Widget* w);
  void removeWidget(Widget* w);
  std::vector<Widget*> widgets_;
  std::vector<Widget*> drawOrder_;
  bool orderDirty_ = true;
};

/// Front-to-back key of a panel: a panel with a greater key is in front.
inline bool panelInFront(const Panel& a, const Panel& b) {
  if (a.effectiveSortingOrder() != b.effectiveSortingOrder())
    return a.effectiveSortingOrder() > b.effectiveSortingOrder();
  return a.depth > b.depth;
}

// --- Widget ----------------------------------------------------------------------------------

enum class Pivot : int32_t { TopLeft, Top, TopRight, Left, Center, Right, BottomLeft, Bottom, BottomRight };

/// Offset of a pivot as a fraction of the size, (0,0) bottom-left to (1,1) top-right.
Vec2 pivotOffset(Pivot p);

class Widget : public Component {
 public:
  float width = 100.f;
  float height = 100.f;
  int depth = 0;
  Color color = Color::white();
  Pivot pivot = Pivot::Center;
  LS_FIELDS(Widget, width, height, depth, color, pivot)

  Widget() = default;
  /// A copy is not yet drawn by any panel; it finds its own when enabled.
  Widget(const Widget& o)
      : Component(o), width(o.width), height(o.height), depth(o.depth), color(o.color), pivot(o.pivot) {}

  void onEnable() override;
  void onDisable() override;
  ~Widget() override;

  float alpha() const { return color.a; }
  void setAlpha(float a) { color.a = a; }
  /// Alpha times the panel's alpha.
  float finalAlpha() const;
  void setDepth(int d);
  void setSize(float w, float h) {
    width = w;
    height = h;
  }

  /// The panel that draws this widget (nearest in the parents), or nullptr.
  Panel* panel() const { return panel_.get(); }
  /// Looks the panel up again (after a re-parent).
  void refreshPanel();

  /// Rectangle in the object's local space (x, y = bottom-left).
  Rect localRect() const;
  /// World corners (bottom-left, top-left, top-right, bottom-right), cached per transform change.
  const Vec3* worldCorners() const;
  /// Brings derived layout (a label's printed size) up to date; panels call it every frame.
  virtual void updateLayout() {}
  /// Snaps the size to what the content needs at one UI unit per pixel.
  virtual void makePixelPerfect();
  /// Adds this widget's quads (a plain widget draws nothing).
  virtual void appendQuads(std::vector<DrawQuad>& out) const;

 protected:
  void quadFor(Rect local, Vec2 uvMin, Vec2 uvMax, Color c, std::string texture, DrawQuad& q) const;

 private:
  friend class Panel;
  Ref<Panel> panel_;
  mutable Vec3 corners_[4];
  mutable uint64_t cornersVersion_ = 0;
  mutable float cachedW_ = -1, cachedH_ = -1;
  mutable Pivot cachedPivot_ = Pivot::Center;
};

}  // namespace ls::ui
