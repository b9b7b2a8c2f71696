#include "sounds.hpp"

namespace longshot::detail {

void playPopupSound(PopupSound) {
  // The sound manager (sound/) is not part of the build yet: with no manager there is nothing
  // to play, as when a scene has none.
}

}  // namespace longshot::detail
