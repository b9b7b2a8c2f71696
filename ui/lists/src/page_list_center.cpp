// PageListCenter: choosing the page a page grid rests on, and springing there.
#include "ls/ui_lists/page_list_center.hpp"

#include <algorithm>
#include <cmath>

#include "ls/core/log.hpp"

namespace longshot {

void PageListCenter::onCreate() {
  // Negative settings from a content file mean their size.
  MultiPageMomentum = std::fabs(MultiPageMomentum);
  MultiPageAmmount = std::abs(MultiPageAmmount);
}

void PageListCenter::onEnable() {
  if (mScrollView) Recenter();
}

void PageListCenter::onStart() {
  Recenter();
}

void PageListCenter::OnDragFinished() {
  if (isActiveAndEnabled()) Recenter();
}

// Resolves the scroll view and the list once and caches them, then picks a page and hands it to
// CenterOn. A missing scroll view, a missing list or a list that is not a PageGrid disables the
// component. A missing panel or zero pages only ends this call, so a later drag can still centre.
void PageListCenter::Recenter() {
  ls::ui::ScrollView* sv = mScrollView.get();
  if (!sv) {
    sv = object().getComponentInParent<ls::ui::ScrollView>();
    if (!sv) {
      ls::log::warning("PageListCenter requires ScrollView on a parent object in order to work");
      setEnabled(false);
      return;
    }
    mScrollView = sv;
    // Handlers are added only in this branch, while no scroll view is cached, so repeated Recenter
    // calls do not subscribe again.
    sv->onDragFinished.add(*this, &PageListCenter::OnDragFinished);
    if (ls::ui::ScrollBar* h = sv->horizontalScrollBar.get())
      h->onDragFinished.add(*this, &PageListCenter::OnDragFinished);
    if (ls::ui::ScrollBar* v = sv->verticalScrollBar.get())
      v->onDragFinished.add(*this, &PageListCenter::OnDragFinished);
  }
  WrapList* list = mWrapList.get();
  if (!list) {
    list = sv->object().getComponent<WrapList>();
    if (!list) {
      ls::log::warning("PageListCenter requires WrapList on a parent object in order to work");
      setEnabled(false);
      return;
    }
    mWrapList = list;
  }
  if (list->WrapType != EWrapListType::PageGrid) {
    ls::log::warning("PageListCenter requires WrapList with WrapType == PageGrid to work");
    setEnabled(false);
    return;
  }
  ls::ui::Panel* panel = sv->panel();
  if (!panel || list->TotalPage() == 0) return;

  // Where the momentum would carry the view's centre, in the panel's local space.
  ls::Vec3 corners[4];
  panel->worldCorners(corners);
  const ls::Vec3 centre = (corners[0] + corners[2]) * 0.5f;
  const ls::SceneObject* parent = sv->object().parent();
  const ls::Vec3 momentum = parent ? parent->transformVector(sv->currentMomentum()) : sv->currentMomentum();
  ls::Vec3 velocity = momentum * sv->momentumAmount;
  const ls::Vec3 travel = ls::ui::springDampen(velocity, 9.f, 2.f);
  const ls::Vec3 local = sv->object().inverseTransformPoint(centre - travel * 0.01f);

  const float o = list->OriginalPagePos();
  int page = list->GetNearestPageFromLocalClipPos({o - local.x, o - local.y, o - local.z});
  if (MultiPageMomentum > 0) {
    // A fast enough swipe overrides the nearest page and counts from the last centred one. With
    // page 4 centred and MultiPageAmmount 2, positive x momentum gives page 2 and negative gives
    // page 6, held within 0 and the last page.
    if (momentum.x > MultiPageMomentum)
      page = std::max(0, mCenterPaged - MultiPageAmmount);
    else if (momentum.x < -MultiPageMomentum)
      page = std::min(list->TotalPage() - 1, mCenterPaged + MultiPageAmmount);
  }
  CenterOn(page);
}

// Rests the grid on pageNumber, or records -1 when the page is out of range or the list or panel
// is missing. Either way onCenter, if set, is called with the recorded value, so its handler must
// accept -1.
void PageListCenter::CenterOn(int pageNumber) {
  ls::ui::ScrollView* sv = mScrollView.get();
  WrapList* list = mWrapList ? mWrapList.get() : (sv ? sv->object().getComponent<WrapList>() : nullptr);
  ls::ui::Panel* panel = sv ? sv->panel() : nullptr;
  if (list && panel && pageNumber >= 0 && pageNumber < list->TotalPage()) {
    mCenterPaged = pageNumber;
    const ls::Vec3 target = list->GetPositionPanelAtPage(pageNumber);
    list->SetListWrapToPage(pageNumber);
    // Leftover momentum is cleared before the spring begins, so the two do not move the panel
    // together.
    sv->setCurrentMomentum({});
    ls::ui::SpringPanel& spring = ls::ui::SpringPanel::begin(panel->object(), target, springStrength);
    spring.onFinished = onFinished;  // after begin(), which clears the slot
  } else {
    mCenterPaged = -1;
  }
  if (onCenter) onCenter(mCenterPaged);
}

}  // namespace longshot
