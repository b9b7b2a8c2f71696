#pragma once
// Sniper: the player's rifle rig in the sniper role. What the battle needs of it so far is its
// first-person look controller, whose cursor lock is released when the battle ends.
#include "ls/engine/look.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class Sniper final : public ls::Component {
 public:
  ls::FirstPersonLook lookControl;
};

}  // namespace longshot
