#pragma once
// The two HUD panels over the screens: "GUI/Gadget/GadgetPanelBot" and "GUI/Gadget/GadgetPanelTop".
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/ui/network_object.hpp"
#include "ls/uikit/tween.hpp"

namespace longshot {

/// The bottom HUD panel. Its play-tween triggers switch one at a time: Play(i) plays the one
/// played last backwards and trigger i forwards.
class GadgetPanelBot : public NetworkObject {
 public:
  static inline ls::Ref<GadgetPanelBot> instance;

  std::vector<ls::Ref<ls::ui::PlayTween>> listPlayTween;
  int currentTween = -1;
  LS_FIELDS(GadgetPanelBot, listPlayTween)

  void onCreate() override;
  void SyncWithNetworkData() override { NetworkObject::SyncWithNetworkData(); }
  /// `index` must lie within listPlayTween.
  void Play(int index);
};

/// The top HUD panel.
class GadgetPanelTop : public NetworkObject {
 public:
  static inline ls::Ref<GadgetPanelTop> Instance;

  void onCreate() override;
  void SyncWithNetworkData() override { NetworkObject::SyncWithNetworkData(); }
};

}  // namespace longshot
