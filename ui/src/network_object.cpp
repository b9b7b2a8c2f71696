/*
 * Gives objects a shared way to register with one network registry and to refresh from network
 * data. Registration happens on creation and is skipped when no registry is set. The refresh runs
 * on start and on each enable after the first, with a flag to tell the two apart.
 */
#include "ls/ui/network_object.hpp"

namespace longshot {

namespace {
ls::Ref<ls::Component>& registryRoot() {
  // Built on first use, so it does not depend on the initialisation order of other statics.
  static ls::Ref<ls::Component> root;
  return root;
}
}  // namespace

NetworkObjectRegistry* NetworkObjectRegistry::current() {
  return dynamic_cast<NetworkObjectRegistry*>(registryRoot().get());
}

void NetworkObjectRegistry::setCurrent(ls::Component* root) {
  LS_ASSERT(!root || dynamic_cast<NetworkObjectRegistry*>(root),
            "the network object registry must implement NetworkObjectRegistry");
  registryRoot() = ls::Ref<ls::Component>(root);
}

void NetworkObject::onCreate() {
  if (NetworkObjectRegistry* r = NetworkObjectRegistry::current()) r->AddNewNetWorkObject(*this);
}

void NetworkObject::onStart() {
  SyncWithNetworkData();
}

void NetworkObject::onEnable() {
  // The first enable is skipped because onStart does that refresh.
  if (NotFirstTimeInited) SyncWithNetworkData();
  NotFirstTimeInited = true;
}

}  // namespace longshot
