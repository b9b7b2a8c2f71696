/*
 * Registers the list components by name with the engine, and three WrapList scrolling methods by
 * name with the UI callbacks. The strings are separate from the C++ identifiers, so renaming a
 * class or method does not change its registered name.
 */
#include "ls/ui_lists/ui_lists.hpp"

#include "ls/engine/content.hpp"
#include "ls/uikit/callbacks.hpp"

namespace longshot {

void registerListComponents() {
  ls::registerComponent<WrapListItem>("WrapListItem");
  ls::registerComponent<WrapList>("WrapList");
  ls::registerComponent<WrapListExpandItem>("WrapListExpandItem");
  ls::registerComponent<WrapListExpand>("WrapListExpand");
  ls::registerComponent<PageListCenter>("PageListCenter");
  ls::registerComponent<ListGallery>("ListGallery");
  // Page buttons.
  ls::ui::registerMethod<WrapList>("SpringPageLeft", &WrapList::SpringPageLeft);
  ls::ui::registerMethod<WrapList>("SpringPageRight", &WrapList::SpringPageRight);
  ls::ui::registerMethod<WrapList>("ScrollToFirstItem", &WrapList::ScrollToFirstItem);
}

}  // namespace longshot
