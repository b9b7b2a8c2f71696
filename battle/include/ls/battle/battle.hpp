#pragma once
// Registration of the battle's component types for content files.
namespace longshot {
/// Registers BattleManager, BaseRunner, AIRunner, AISniper, RunnerReplay, TriggerBox, GreenZone,
/// DestroySelf, DestroySelfTimer, Sniper, the joystick (JoystickControler, JoystickButton) and
/// the battle screens (RunnerScreen, SniperScreen), the route cue and cover spots (RouteCue,
/// CoverSpot), and their callable methods; and the types the
/// battle opens and reads (the game UI's popups, the game root and analytics), the level props
/// (registerPropComponents) and the pools (registerPoolComponents). Idempotent; call it after
/// the simulation set-up.
void registerBattleComponents();
}  // namespace longshot
