// ListGallery: the gallery scene's data and fill callbacks.
#include "ls/ui_lists/list_gallery.hpp"

#include <algorithm>
#include <any>
#include <cstdint>

#include "ls/uikit/localization.hpp"
#include "ls/uikit/sprite.hpp"
#include "ls/util/general_utils.hpp"

namespace longshot {

namespace {
// Times here count in units of 100 nanoseconds, so spans in seconds are multiplied by this before
// they meet kNow.
constexpr int64_t kSecond = 10'000'000;
// The gallery's "now": 2025-06-01 12:00 UTC, so every start shows the same texts.
constexpr int64_t kNow = 621'355'968'000'000'000 + int64_t(1'748'779'200) * kSecond;
constexpr int kRowCap = 1'000'000;  // rows a gallery list may ask for

/// A run's age in seconds: rows further down are older, from a few seconds to weeks.
int64_t ageOf(int row) {
  // Row 0 has age 0 and row 1 has 37 + 11 = 48 seconds. The second term drops by 66 every seventh
  // row, but the square grows by more there (481 from row 6 to 7), so the order holds. Widening
  // before the multiplication keeps the square out of int range limits.
  return int64_t(row) * int64_t(row) * 37 + int64_t(row % 7) * 11;
}

// An item without the named part, or a part without a label, is left as it is.
void setText(ls::SceneObject& item, const char* part, const std::string& text) {
  if (ls::SceneObject* o = item.find(part))
    if (auto* l = o->getComponent<ls::ui::Label>())
      l->setText(text);  // laid out at once: the view measures its content by it
}

std::vector<WrapListEntry> numbered(int count) {
  std::vector<WrapListEntry> rows;
  // A negative count from a content file gives an empty list.
  count = std::clamp(count, 0, kRowCap);
  rows.reserve(size_t(count));
  // Each entry holds its own zero-based index as an int; the fill callbacks must cast to exactly
  // that type, or any_cast throws.
  for (int i = 0; i < count; ++i) rows.emplace_back(i);
  return rows;
}
}  // namespace

std::string ListGallery::RowTitle(int row) {
  return "Run " + std::to_string(row + 1);
}

std::string ListGallery::RowSubtitle(int row) {
  // Row 0 gives 20 seconds and row 1 gives 20 + 7919 % 70 = 29.
  const int64_t length = 20 + (row * 7919) % 70;  // seconds, within the 90 of a battle
  return Utils::GetReportTimeString(kNow - ageOf(row) * kSecond, kNow) + "  ·  " +
         Utils::GetStringFromTimeSpan(length * kSecond) + "  ·  v1.0." + std::to_string(row % 9);
}

std::string ListGallery::RowDetail(int row) {
  return "Recorded by player " + std::to_string(1000 + (row * 48271) % 9000) + " on L1_Envi. " +
         "Hunt this run as the sniper: the runner is one body among the decoys.";
}

void ListGallery::onStart() {
  if (!localization.empty() && !ls::ui::localization::has("ChatTimeMess1"))
    ls::ui::localization::loadResource(localization, true);
  // The white fallback keeps the tint index below from dividing by zero.
  const std::vector<ls::Color> tints = palette.empty() ? std::vector<ls::Color>{ls::Color::white()} : palette;
  // The tints are captured by value because the lists keep this callback after onStart returns.
  auto cell = [tints](ls::SceneObject& item, const WrapListEntry& e) {
    const int i = std::any_cast<int>(e);
    setText(item, "Number", std::to_string(i + 1));
    if (ls::SceneObject* face = item.find("Face"))
      if (auto* s = face->getComponent<ls::ui::Sprite>()) s->color = tints[size_t(i) % tints.size()];
  };
  if (WrapList* g = grid.get()) g->Create(numbered(gridRows), cell, {}, false);
  if (WrapList* p = pages.get()) {
    // The handle, checked at each call, covers a gallery destroyed before its list.
    p->onChangePage = [self = ls::Ref<ListGallery>(this)] {
      if (ListGallery* g = self.get())
        if (WrapList* l = g->pages.get()) g->showPage(l->CurrentPage());
    };
    p->Create(numbered(pageRows), cell, {}, false);
    showPage(p->CurrentPage());
  }
  if (WrapListExpand* x = expand.get()) {
    // Set before creation, which keeps the expanded entry and lays the rows out around it.
    x->mItemSelected = expandedRow;
    x->CreateListItem(numbered(expandRows),
                      [](ls::SceneObject& item, const WrapListEntry& e) {
                        const int i = std::any_cast<int>(e);
                        setText(item, "Title", RowTitle(i));
                        setText(item, "Subtitle", RowSubtitle(i));
                        if (ls::SceneObject* detail = item.find("Detail/Text"))
                          if (auto* l = detail->getComponent<ls::ui::Label>()) l->setText(RowDetail(i));
                      },
                      {});
  }
}

void ListGallery::showPage(int page) {
  const WrapList* p = pages.get();
  // Pages count from 0: with 1800 rows at 9 a page, page 2 reads "Page 3 / 200".
  if (ls::ui::Label* l = pageLabel.get(); l && p)
    l->setText("Page " + std::to_string(page + 1) + " / " + std::to_string(p->TotalPage()));
}

}  // namespace longshot
