#pragma once
// The recycling lists: WrapList (list, grid and page-grid modes), WrapListExpand and the page
// snapping of PageListCenter, with their item components; ListGallery fills the gallery scene. No screen of
// the game makes one by itself; they are ready for screen content (templates name them).
#include "ls/ui_lists/list_gallery.hpp"
#include "ls/ui_lists/page_list_center.hpp"
#include "ls/ui_lists/wrap_list.hpp"
#include "ls/ui_lists/wrap_list_expand.hpp"

namespace longshot {

/// Registers the list components for content files. Call once after the UI toolkit's own
/// registration.
void registerListComponents();

}  // namespace longshot
