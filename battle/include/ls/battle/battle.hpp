#pragma once
// Registration of the battle's component types for content files.
namespace longshot {
/// Registers BattleManager, BaseRunner, AIRunner, AISniper, RunnerReplay, TriggerBox, GreenZone,
/// DestroySelf, DestroySelfTimer and Sniper, and their callable methods. Idempotent.
void registerBattleComponents();
}  // namespace longshot
