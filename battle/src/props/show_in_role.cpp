#include "ls/battle/props/show_in_role.hpp"

namespace longshot {

void ShowInRole::onCreate() {
  const GameManager* gm = GameManager::Instance();
  const PlayerMode now = gm ? gm->playMode : PlayerMode::Runner;
  if (now != role) object().setActive(false);
}

}  // namespace longshot
