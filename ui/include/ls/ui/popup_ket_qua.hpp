#pragma once
// PopupKetQua: the battle result ("VICTORY" or "DEFEAT"), template "GUI/Popup/PopupKetQua".
//
//   Create(text, action)   closes an open result first; an empty text shows nothing (nullptr)
//   its button (ButtonOK)  runs the action, closes, then loads "Splash" and shows the role
//                          selection
//   back key               the same as its button: the result is the end of the battle, and
//                          closing it alone would leave the player in a finished battle with no
//                          way on
//   SetDetail(text)        the line under the result (what became of the run's upload); the
//                          template's own line until it is set
//   ShowReport(view)       what the battle teaches under the main text: why and when it ended,
//                          the stars it earned (or none), and a plan of the level with the way
//                          the runner took and where it ended
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/math.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/sprite.hpp"

namespace longshot {

/// The lines, stars and plan of a result, as the battle tells them.
struct ResultView {
  /// Why and when it ended: "Shot by the sniper at 0:14".
  std::string cause;
  /// A smaller second line (what a better result takes); may be empty.
  std::string note;
  /// Stars earned of three; -1 shows no stars at all.
  int stars = -1;
  /// The main text's colour: gold for a win, red for a loss.
  bool victory = true;

  /// A plan of the level seen from above, in world units (x across the course, z along it).
  struct Plan {
    enum class Kind { Ground, Raised, Bridge, Cover };
    struct Area {
      ls::Vec2 center;  // (x, z)
      ls::Vec2 size;    // across, along
      Kind kind = Kind::Ground;
    };
    enum class Mark { Finished, Shot, TimeUp, Hit };
    std::vector<Area> areas;
    /// The way the body went, oldest first.
    std::vector<ls::Vec2> route;
    ls::Vec2 start;
    ls::Vec2 finish;
    /// Where it ended, and how.
    std::optional<ls::Vec2> end;
    Mark mark = Mark::Finished;
    /// Where the replayed runner was when a decoy was hit.
    std::optional<ls::Vec2> other;
  };
  std::optional<Plan> plan;
};

class PopupKetQua : public PopupBase {
 public:
  static inline ls::Ref<PopupKetQua> instance;

  std::function<void()> actionOK;
  ls::Ref<ls::ui::Label> mainText;
  /// The line under the result.
  ls::Ref<ls::ui::Label> lbDetail;
  /// The report's parts: its lines, the three stars (earned ones lit), the plan's area (a
  /// sprite whose size is the plan's) and the object that holds the plan's shapes.
  ls::Ref<ls::ui::Label> lbCause;
  ls::Ref<ls::ui::Label> lbNote;
  ls::Ref<ls::SceneObject> stars;
  std::vector<ls::Ref<ls::ui::Sprite>> starSprites;
  ls::Ref<ls::SceneObject> plan;
  ls::Ref<ls::ui::Sprite> planArea;
  LS_FIELDS_DERIVED(PopupKetQua, PopupBase, mainText, lbDetail, lbCause, lbNote, stars, starSprites, plan, planArea)

  static PopupKetQua* Create(std::string_view mainText, std::function<void()> actionOK = {});
  static void DestroyPopup();
  /// Sets the line under the open result, if one is open.
  static void SetDetail(std::string_view text);
  /// Fills the open result's report, if one is open.
  static void ShowReport(const ResultView& view);

  void OnBackBtnClick() override { ButtonOK(); }
  void ButtonOK();

 private:
  /// Runs the action, closes, plays the close sound.
  void close();
  void DrawPlan(const ResultView::Plan& plan);
};

}  // namespace longshot
