#pragma once
// ListGallery: fills the lists of the gallery scene ("ListGallery") with a few thousand rows, so
// that people and screenshot tests can see the grid, the page grid with its snapping and the
// expandable list at work. Its rows are made-up stored runs, numbered from 1, with a time, a
// length and a game version drawn from the row's number (the same on every start).
//
// Item templates name their parts: a cell's label "Number" and sprite "Face"; a row's labels
// "Title" and "Subtitle" and, in its expanding part, "Detail".
#include <string>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"
#include "ls/ui_lists/page_list_center.hpp"
#include "ls/ui_lists/wrap_list.hpp"
#include "ls/ui_lists/wrap_list_expand.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

class ListGallery : public ls::Component {
 public:
  ls::Ref<WrapList> grid;
  ls::Ref<WrapList> pages;
  /// Shows "Page 3 / 200".
  ls::Ref<ls::ui::Label> pageLabel;
  ls::Ref<WrapListExpand> expand;
  int gridRows = 3000;
  int pageRows = 1800;
  int expandRows = 2000;
  /// The row expanded at the start (-1: none).
  int expandedRow = 1;
  /// Loaded (merged) at the start when the table has no time texts yet: the gallery runs
  /// without the game root, which loads it otherwise.
  std::string localization = "GoogleDrive/KxLocalization/Localization";
  /// Tints of the grid's and pages' cells, taken in turn.
  std::vector<ls::Color> palette;
  LS_FIELDS(ListGallery, grid, pages, pageLabel, expand, gridRows, pageRows, expandRows, expandedRow,
            localization, palette)

  void onStart() override;

  /// "Run 12", "2 hours ago · 1m 5s · v1.0.4" and the detail text of a row.
  static std::string RowTitle(int row);
  static std::string RowSubtitle(int row);
  static std::string RowDetail(int row);

 private:
  void showPage(int page);
};

}  // namespace longshot
