#pragma once
// PageListCenter: page snapping for a WrapList in page-grid mode. Placed on or below the scroll
// view; whenever a drag ends it picks the page the view should rest on and springs it there.
//
// The page: where the view's momentum would carry its centre, with the list's quarter-page
// rule around its current page; or, on a flick (horizontal momentum beyond
// MultiPageMomentum), MultiPageAmmount pages on from the page centred last (which starts at
// -1, so the first flick toward later pages lands on MultiPageAmmount - 1).
//
// Momentum here is in world units, as the view's momentum (kept in its parent's local units)
// comes out after the parent's transform: on a UI 1080 units high and 2 world units tall, the
// default 0.3 is a drag of about 160 UI units per frame, a fast flick.
//
// Centring stops the view's momentum: from then on the spring alone moves it (the prediction
// above has already counted the momentum's travel).
//
// A missing scroll view, a scroll view without a WrapList, or a list in another mode logs one
// warning and disables the component until it is enabled again.
#include <functional>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/ui_lists/wrap_list.hpp"
#include "ls/uikit/scroll.hpp"

namespace longshot {

class PageListCenter : public ls::Component {
 public:
  using OnCenterCallback = std::function<void(int numPage)>;

  /// Strength of the spring that moves the view to the chosen page.
  float springStrength = 8.f;
  /// Horizontal momentum (world units) beyond which a drag counts as a flick; 0: no flicks.
  float MultiPageMomentum = 0.3f;
  /// Pages skipped by a flick.
  int MultiPageAmmount = 10;
  LS_FIELDS(PageListCenter, springStrength, MultiPageMomentum, MultiPageAmmount)

  /// Handed to every spring this component starts.
  std::function<void()> onFinished;
  /// Called with the centred page, or -1 when the page asked for does not exist.
  OnCenterCallback onCenter;
  ls::Ref<ls::ui::ScrollView> mScrollView;
  ls::Ref<WrapList> mWrapList;
  int mCenterPaged = -1;

  PageListCenter() = default;
  PageListCenter(const PageListCenter& o)
      : ls::Component(o),
        springStrength(o.springStrength),
        MultiPageMomentum(o.MultiPageMomentum),
        MultiPageAmmount(o.MultiPageAmmount) {}

  int CenterPaged() const { return mCenterPaged; }

  /// Chooses a page and centres on it.
  void Recenter();
  /// Springs the view to a page; a page outside the list reports -1 and moves nothing.
  void CenterOn(int pageNumber);
  /// The drag-finished handler (on the view and its scroll bars): Recenter while enabled.
  void OnDragFinished();

  void onCreate() override;
  void onEnable() override;
  void onStart() override;
};

}  // namespace longshot
