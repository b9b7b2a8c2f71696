#include "ls/ui/ui.hpp"

#include "ls/engine/content.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/sound/sound_manager.hpp"
#include "ls/ui/widgets.hpp"
#include "ls/uikit/callbacks.hpp"

namespace longshot {

namespace {
/// Gives every scene loaded while the game's UI is alive its own popup camera and manager, unless
/// the scene brings them: popups belong to the scene that opened them and go with it.
class PopupRootPerScene final : public ls::RuntimeModule {
 public:
  void sceneLoaded(ls::Scene& scene) override {
    if (!GUIManager::Instance) return;
    for (ls::SceneObject* root : scene.roots())
      if (root->getComponentInChildren<PopupManager>(true)) return;
    if (auto tpl = ls::resources::load<ls::Template>("GUI/PopupRoot")) ls::instantiate(tpl->root());
  }
};
}  // namespace

void registerUiComponents() {
  // Screens and popups play through the sound manager; the scenes that hold them hold it too.
  registerSoundComponents();
  ls::registerComponent<ScreenManager>("ScreenManager");
  ls::registerComponent<GadgetPanelBot>("GadgetPanelBot");
  ls::registerComponent<GadgetPanelTop>("GadgetPanelTop");
  ls::registerComponent<PopupManager>("PopupManager");
  ls::registerComponent<GUIManager>("GUIManager");
  ls::registerComponent<PopupConfirm>("PopupConfirm");
  ls::registerComponent<PopupYesNo>("PopupYesNo");
  ls::registerComponent<PopupKetQua>("PopupKetQua");
  ls::registerComponent<PopupNetworkLoading>("PopupNetworkLoading");
  ls::registerComponent<PopupNetworkError>("PopupNetworkError");
  ls::registerComponent<PopupSystemNotify>("PopupSystemNotify");
  ls::registerComponent<PopupTooltip>("PopupTooltip");
  registerWidgetComponents();

  ls::ui::registerMethod<PopupConfirm>("ButtonOK", &PopupConfirm::ButtonOK);
  ls::ui::registerMethod<PopupYesNo>("ButtonOK", &PopupYesNo::ButtonOK);
  ls::ui::registerMethod<PopupYesNo>("ButtonCancel", &PopupYesNo::ButtonCancel);
  ls::ui::registerMethod<PopupKetQua>("ButtonOK", &PopupKetQua::ButtonOK);
  ls::ui::registerMethod<PopupNetworkLoading>("ButtonCancel", &PopupNetworkLoading::ButtonCancel);
  ls::ui::registerMethod<PopupNetworkError>("ButtonRetry", &PopupNetworkError::ButtonRetry);
  ls::ui::registerMethod<PopupNetworkError>("ButtonOffer", &PopupNetworkError::ButtonOffer);
  ls::ui::registerMethod<PopupNetworkError>("ButtonBack", &PopupNetworkError::ButtonBack);
  ls::ui::registerMethod<PopupTooltip>("OnBackBtnClick", &PopupTooltip::OnBackBtnClick);
  ls::ui::registerMethod<GUIManager>("OnNormalClick", &GUIManager::OnNormalClick);
  ls::ui::registerMethod<GUIManager>("OnHalfClick", &GUIManager::OnHalfClick);
  ls::ui::registerMethod<GUIManager>("OnQuaterClick", &GUIManager::OnQuaterClick);

  if (ls::Runtime::exists() && !ls::Runtime::get().module<PopupRootPerScene>())
    ls::Runtime::get().addModule(std::make_shared<PopupRootPerScene>());
}

}  // namespace longshot
