#pragma once
// The state of a shooter: the player's rifle (Sniper) and the computer sniper (AISniper).
#include <cstdint>

namespace longshot {

enum class SniperState : int32_t { Prepare = 0, Aim = 1, Fire = 2, Reload = 3, None = 4 };

}  // namespace longshot
