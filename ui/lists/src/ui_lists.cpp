#include "ls/ui_lists/ui_lists.hpp"

#include "ls/engine/content.hpp"

namespace longshot {

void registerListComponents() {
  ls::registerComponent<WrapListItem>("WrapListItem");
  ls::registerComponent<WrapList>("WrapList");
  ls::registerComponent<WrapListExpandItem>("WrapListExpandItem");
  ls::registerComponent<WrapListExpand>("WrapListExpand");
  ls::registerComponent<PageListCenter>("PageListCenter");
  ls::registerComponent<ListGallery>("ListGallery");
}

}  // namespace longshot
