#pragma once
// Layout: the UI root and its reference size, the widget spanning the UI, anchors to the UI's
// edges and the safe area, tables, and the add-child helper.
#include "ls/core/fields.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/widget.hpp"

namespace ls::ui {

/// Scales its object so that `referenceHeight` UI units span the height of an orthographic
/// camera of size 1 (two world units): UI units are then pixels of a reference-height screen.
class UiRoot : public Component {
 public:
  float referenceHeight = 1080.f;
  LS_FIELDS(UiRoot, referenceHeight)

  void onEnable() override { apply(); }
  void onDisable() override;
  ~UiRoot() override;
  void onFrame() override { apply(); }
  void apply();
  /// Width of the screen in UI units at the reference height.
  float uiWidth() const;
  float uiHeight() const { return referenceHeight; }
  /// The first enabled root, or nullptr.
  static UiRoot* first();
};

/// A widget whose size is the whole UI (the root's width and reference height).
class ScreenSpan : public Widget {
 public:
  LS_FIELDS_SAME_AS(Widget)
  void updateLayout() override;
};

/// Keeps its object at a point of the UI's span, so a layout follows the screen's shape: `point`
/// runs 0..1 across the UI ((0, 0) bottom-left, (0.5, 1) top centre) and `offset` is added in UI
/// units. With `insideSafeArea` the span is the screen's safe area, so nothing anchored to an edge
/// sits under a notch or cut-out. `stretchWidth` / `stretchHeight` size the widget on the object
/// to the span less `inset` at each side. The parents up to the UI root are taken to be
/// unrotated.
class Anchor : public Component {
 public:
  Vec2 point{0.5f, 0.5f};
  Vec2 offset{0, 0};
  bool insideSafeArea = true;
  bool stretchWidth = false;
  bool stretchHeight = false;
  Vec2 inset{0, 0};
  LS_FIELDS(Anchor, point, offset, insideSafeArea, stretchWidth, stretchHeight, inset)

  void onEnable() override { apply(); }
  void onFrame() override { apply(); }
  void apply();
  /// The UI's span in a root's local units (x, y = bottom-left corner): the whole screen, or its
  /// safe area.
  static Rect span(const UiRoot& root, bool safeArea);
};

enum class TableDirection : int32_t { Down = 0, Up = 1 };

/// Places its active children in a grid: `columns` per row (0: one row), each cell as large as
/// the widest child of its column and the tallest of its row, plus padding. The first child's
/// top-left corner sits at the table's origin.
class Table : public Component {
 public:
  int columns = 0;
  TableDirection direction = TableDirection::Down;
  Vec2 padding{0, 0};
  bool sortByName = false;
  bool hideInactive = true;
  /// Set to lay out again in the next frame.
  bool repositionNow = true;
  LS_FIELDS(Table, columns, direction, padding, sortByName, hideInactive, repositionNow)

  void onFrame() override;
  /// Lays the children out now.
  void reposition();

 private:
  uint64_t signature_ = 0;
};

/// A copy of `templ` under `parent`, on the parent's layer, with local position zero, no
/// rotation and unit scale.
SceneObject& addChild(SceneObject& parent, const SceneObject& templ);
/// A new empty child on the parent's layer.
SceneObject& addChild(SceneObject& parent, std::string name = "GameObject");

/// Bounds of the widgets of `object` and its active descendants in `relativeTo`'s local space.
Rect widgetBounds(const SceneObject& object, const SceneObject& relativeTo);

/// A UI camera: orthographic of size 1 (so a UiRoot's units are reference pixels), drawing only
/// `layer`, 10 units in front of the UI at depth `depth`; over a 3D view it clears only depth.
Camera& createUiCamera(std::string name, int layer, float depth = 1.f, bool clearDepthOnly = true);

}  // namespace ls::ui
