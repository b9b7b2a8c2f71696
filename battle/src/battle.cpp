#include "ls/battle/battle.hpp"

#include "ls/app/game_manager.hpp"
#include "ls/battle/ai_runner.hpp"
#include "ls/battle/ai_sniper.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/battle_screens.hpp"
#include "ls/battle/destroy_self.hpp"
#include "ls/battle/joystick_controler.hpp"
#include "ls/battle/props/props.hpp"
#include "ls/battle/route_cue.hpp"
#include "ls/battle/runner_replay.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/battle/trigger_box.hpp"
#include "ls/engine/content.hpp"
#include "ls/pool/pool_manager.hpp"
#include "ls/ui/ui.hpp"
#include "ls/uikit/callbacks.hpp"

namespace longshot {

void registerBattleComponents() {
  registerUiComponents();
  registerAppComponents();
  ls::registerComponent<BattleManager>("BattleManager");
  ls::registerComponent<BaseRunner>("BaseRunner");
  ls::registerComponent<AIRunner>("AIRunner");
  ls::registerComponent<AISniper>("AISniper");
  ls::registerComponent<RunnerReplay>("RunnerReplay");
  ls::registerComponent<TriggerBox>("TriggerBox");
  ls::registerComponent<GreenZone>("GreenZone");
  ls::registerComponent<DestroySelf>("DestroySelf");
  ls::registerComponent<DestroySelfTimer>("DestroySelfTimer");
  ls::registerComponent<Sniper>("Sniper");
  ls::registerComponent<JoystickControler>("JoystickControler");
  ls::registerComponent<JoystickButton>("JoystickButton");
  ls::registerComponent<RunnerScreen>("RunnerScreen");
  ls::registerComponent<SniperScreen>("SniperScreen");
  ls::registerComponent<RouteCue>("RouteCue");
  ls::registerComponent<CoverSpot>("CoverSpot");
  // Event lists of the level may switch trigger boxes on and off.
  ls::ui::registerMethod<RunnerScreen>("OnLeave", &RunnerScreen::OnLeave);
  ls::ui::registerMethod<SniperScreen>("OnLeave", &SniperScreen::OnLeave);
  ls::ui::registerMethod<TriggerBox>("SetEnable", &TriggerBox::SetEnable);
  ls::ui::registerMethod<TriggerBox>("SetDisable", &TriggerBox::SetDisable);
  // The joystick's UI may bind its touch area and buttons to these.
  ls::ui::registerMethod<JoystickControler>("OnJoystickSelect", &JoystickControler::OnJoystickSelect);
  ls::ui::registerMethod<JoystickControler>("PlaceJoystickBaseUnderTheFinger",
                                            &JoystickControler::PlaceJoystickBaseUnderTheFinger);
  ls::ui::registerMethod<JoystickControler>("OnJoystickDeselect", &JoystickControler::OnJoystickDeselect);
  ls::ui::registerMethod<JoystickButton>("OnThisClick", &JoystickButton::OnThisClick);
  // The level's props and pools sit beside the battle objects in the same scenes.
  registerPropComponents();
  registerPoolComponents();
}

}  // namespace longshot
