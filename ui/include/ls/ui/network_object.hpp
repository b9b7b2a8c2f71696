#pragma once
// NetworkObject: the base of screens, popups, HUD panels and list items that refresh their
// display from the player's data.
//
// When it refreshes (SyncWithNetworkData):
//   before its first frame            always
//   every later enabling              yes; the first enabling (which precedes the first frame) not
//   when the game root asks           the root keeps every object that registered at creation
//
// The game root lives in a later folder: it installs itself as the registry with
// NetworkObjectRegistry::setCurrent, and objects created while no registry exists stay
// unregistered.
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class NetworkObject;

/// What the game root offers network objects.
class NetworkObjectRegistry {
 public:
  virtual ~NetworkObjectRegistry() = default;
  /// Adds an object unless it is already registered.
  virtual void AddNewNetWorkObject(NetworkObject& networkObject) = 0;

  /// The live registry, or nullptr (none installed, or its component was destroyed).
  static NetworkObjectRegistry* current();
  /// Installs `root` (a component that implements this interface) as the registry; a checked
  /// handle is kept, so a destroyed root reads as none.
  static void setCurrent(ls::Component* root);
};

class NetworkObject : public ls::Component {
 public:
  /// Set at the first enabling and never cleared.
  bool NotFirstTimeInited = false;

  // A derived class that overrides a hook calls the base's.
  void onCreate() override;
  void onStart() override;
  void onEnable() override;
  void onDisable() override {}

  /// Refreshes the display from the player's data; nothing in the base.
  virtual void SyncWithNetworkData() {}
};

}  // namespace longshot
