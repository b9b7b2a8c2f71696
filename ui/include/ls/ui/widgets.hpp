#pragma once
// The small widgets screens and popups put on their UI objects. registerUiComponents registers
// them with the rest of the game's UI.
#include "ls/ui/fps_label.hpp"
#include "ls/ui/group_button_select.hpp"
#include "ls/ui/language_select_item.hpp"
#include "ls/ui/shortcut.hpp"
#include "ls/ui/ui_follow_world_object.hpp"
#include "ls/ui/ui_item.hpp"
#include "ls/ui/ui_toggle_setting.hpp"

namespace longshot {

/// Registers the widget types and the methods content files may bind to them.
void registerWidgetComponents();

}  // namespace longshot
