#pragma once
// ShowInRole: a level object that belongs to one role's battle (a runner's finish beacon, which
// would fill the sniper's scope) is switched off at creation in the other role's battle.
#include "ls/app/game_manager.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class ShowInRole final : public ls::Component {
 public:
  PlayerMode role = PlayerMode::Runner;
  LS_FIELDS(ShowInRole, role)
  void onCreate() override;
};

}  // namespace longshot
