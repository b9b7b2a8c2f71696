// The small widgets: items with localized names and tooltips, toggle settings, button groups,
// tween groups, language entries, the frames-per-second label and the shortcut dispatcher.
#include <ostream>

#include "ls/core/log.hpp"
#include "ls/pool/pool_manager.hpp"
#include "ls/pool/scene_object_pool_extensions.hpp"
#include "ls/ui/localized_text.hpp"
#include "ls/ui/widgets.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/tween.hpp"
#include "ui_test_support.hpp"

namespace longshot {
namespace {

// Exercises the widgets on hand-built scene objects: a test adds the component, wires its fields
// to labels, marks and tweens, calls its methods directly and, where time matters, steps the
// runtime by fixed frames. Widgets adds its own localization keys on top of the shared UI fixture,
// and ToggleSettings and ButtonGroup build on it for their own setups. Markers starts from the
// shared fixture instead, opening the game's GUI and placing a camera and a target, because its
// subject projects world positions onto the HUD. Widgets found through a static instance, such as
// the tooltip popup and the shortcut dispatcher, need their objects in the scene before the call.
class Widgets : public test::UiGameTest {
 public:
  Widgets() {
    // Runs after the base constructor has loaded the game's own table. The name and the
    // description have different texts, so a test can tell which of the two keys a widget looked
    // up.
    ls::ui::localization::load(
        "KEY,English\n"
        "item_sword,\"Thanh kiếm đỏ\"\n"
        "item_sword_des,A sharp blade\n",
        true);
  }
  ls::SceneObject& object(const char* name, ls::SceneObject* parent = nullptr) {
    return ls::createObject(name, parent);
  }
  // The label goes on a new child object, not on the parent itself, so widgets that search below
  // their object can find it.
  ls::ui::Label& label(ls::SceneObject& parent, std::string text = "") {
    auto& l = object("Label", &parent).addComponent<ls::ui::Label>();
    l.text = std::move(text);
    return l;
  }
};

// --- UIItem ----------------------------------------------------------------------------------

TEST_F(Widgets, AnItemShowsItsCodesNameAndIconAndSelfSelectShowsItsMark) {
  ls::SceneObject& o = object("Item");
  auto& item = o.addComponent<UIItem>();
  item.itemName = label(o);
  auto& icon = object("Icon", &o).addComponent<ls::ui::Sprite>();
  item.icon = icon;
  ls::SceneObject& mark = object("Selected", &o);
  item.selectedObj = mark;
  // The second argument asks for capitals. The name has accented letters, so the expected text
  // also proves that the case change reaches beyond ASCII: "đỏ" becomes "ĐỎ".
  item.Init("item_sword", true);
  EXPECT_EQ(item.itemName->text, "THANH KIẾM ĐỎ");
  EXPECT_EQ(icon.spriteName, "item_sword");
  EXPECT_FALSE(mark.activeSelf()) << "Init applies the selection, off";
  item.SelfSelect();
  EXPECT_TRUE(item.IsSelecting);
  EXPECT_TRUE(mark.activeSelf());
  // IsSelecting is still true from SelfSelect, and a second Init must apply that state rather than
  // reset it. Passing false leaves the name's case as the table has it.
  item.Init("item_sword", false);
  EXPECT_EQ(item.itemName->text, "Thanh kiếm đỏ");
  EXPECT_TRUE(mark.activeSelf()) << "and again, on";
  item.Select(false);
  EXPECT_FALSE(mark.activeSelf());
}

// A template's fixed text follows the table: the key's text each time the label is enabled (in
// the language of that moment); a key the table does not know shows as itself.
TEST_F(Widgets, ALocalizedTextTakesItsKeysTextWheneverItIsEnabled) {
  ls::SceneObject& o = object("Hint");
  o.setActive(false);
  auto& l = o.addComponent<ls::ui::Label>();
  auto& text = o.addComponent<LocalizedText>();
  text.key = "item_sword";
  o.setActive(true);
  EXPECT_EQ(l.text, "Thanh kiếm đỏ");
  o.setActive(false);
  text.key = "NO_SUCH_KEY";
  o.setActive(true);
  EXPECT_EQ(l.text, "NO_SUCH_KEY");
}

TEST_F(Widgets, AnItemsTooltipReadsTheDescriptionKeyNotTheCode) {
  // The tooltip is a popup reached through PopupTooltip::instance, so the GUI and popup roots have
  // to exist before ShowTooltip is called.
  openUi();
  auto& item = object("Item").addComponent<UIItem>();
  // No label, icon or mark is wired to this item, so Init also has to cope with those references
  // being unset.
  item.Init("item_sword", false);
  item.ShowTooltip();
  ASSERT_TRUE(PopupTooltip::instance);
  EXPECT_EQ(text(PopupTooltip::instance->mainText), "A sharp blade");
  auto& opener = object("Opener").addComponent<TooltipObject>();
  // TooltipObject looks its code up as it stands, while UIItem reads the key with "_des" added.
  // Both write to the same popup, so the second text replaces the first.
  opener.LocalizeCodeName = "item_sword";
  opener.ShowTooltip();
  EXPECT_EQ(text(PopupTooltip::instance->mainText), "Thanh kiếm đỏ");
}

TEST_F(Widgets, ATooltipBubbleShowsItselfWithItsText) {
  ls::SceneObject& o = object("Bubble");
  // Starts inactive so that the later check proves Show itself turns the object on.
  o.setActive(false);
  auto& tip = o.addComponent<Tooltip>();
  tip.lbDesc = label(o);
  tip.Show("Hello");
  EXPECT_TRUE(o.activeSelf());
  EXPECT_EQ(tip.lbDesc->text, "Hello");
}

// --- UIToggleSetting -------------------------------------------------------------------------

struct SettingCase {
  const char* name;
  bool on;
  // When true, the caption keeps its own text, "Sound" here, instead of changing to "On" or "Off".
  bool keepLabel;
  const char* text;  // what the label shows afterwards
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// messages instead of the struct's raw bytes.
void PrintTo(const SettingCase& c, std::ostream* os) {
  *os << c.name;
}

// Widgets is already a fixture, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second ::testing::Test base.
class ToggleSettings : public Widgets, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(ToggleSettings, ShowTheToggleTheLabelAndTheOffMark) {
  const SettingCase& c = GetParam();
  ls::SceneObject& o = object("Setting");
  auto& toggle = o.addComponent<ls::ui::Toggle>();
  // The toggle and the off mark both start in the state opposite to the expected one, so SetOnOf
  // must change them to pass. For the "On" case the toggle starts off and the mark starts shown,
  // and they must end on and hidden.
  toggle.startsActive = !c.on;
  ls::ui::Label& l = label(object("Caption", &o), "Sound");
  ls::SceneObject& off = object("Off", &o);
  off.setActive(c.on);
  auto& setting = o.addComponent<UIToggleSetting>();
  setting.CheckMarkOff = off;
  setting.KeepLabel = c.keepLabel;
  frame();
  setting.SetOnOf(c.on);
  EXPECT_EQ(toggle.value(), c.on);
  EXPECT_EQ(l.text, c.text);
  EXPECT_EQ(off.activeSelf(), !c.on);
  // The test leaves Toggle and Label unset; the setting fills them in itself. The label sits two
  // levels down, under "Caption", so a search of direct children would miss it.
  EXPECT_EQ(setting.Toggle.get(), &toggle) << "looked up on the object";
  EXPECT_EQ(setting.Label.get(), &l) << "looked up below the object";
}

INSTANTIATE_TEST_SUITE_P(States, ToggleSettings,
                         ::testing::Values(SettingCase{"Off", false, false, "Off"},
                                           SettingCase{"On", true, false, "On"},
                                           SettingCase{"OffKeepingTheLabel", false, true, "Sound"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- GroupButtonSelect -----------------------------------------------------------------------

/// Three buttons under one root, each with a mark, a coloured label, a tween and actions that
/// write to a shared log.
class ButtonGroup : public Widgets {
 public:
  ButtonGroup() {
    root_ = &object("Buttons");
    for (int i = 0; i < 3; ++i) {
      ls::SceneObject& b = object(names_[i], root_);
      auto& g = b.addComponent<GroupButtonSelect>();
      // The shared root is what ties the buttons together: selecting one has to reach its siblings
      // through it.
      g.rootButtons = root_;
      ls::SceneObject& mark = object("Mark", &b);
      mark.setActive(false);
      g.selectObjects = {mark};
      auto& sprite = object("Glow", &b).addComponent<ls::ui::Sprite>();
      sprite.setEnabled(false);
      g.selectedSprites = {sprite};
      g.colorLabels = {label(b)};
      g.selectedTextColor = {1, 0.8f, 0, 1};
      g.unselectedTextColor = {0.5f, 0.5f, 0.5f, 1};
      auto& tween = b.addComponent<ls::ui::TweenScale>();
      tween.setEnabled(false);
      g.tweens = {tween};
      g.selectActions.resize(1);
      // The index is captured by value because the action runs long after the loop has ended.
      g.selectActions[0].add([this, i] { log_.push_back(std::string(names_[i]) + " on"); });
      g.unselectActions.resize(1);
      g.unselectActions[0].add([this, i] { log_.push_back(std::string(names_[i]) + " off"); });
      buttons_[i] = &g;
    }
  }
  // Checks the whole visible state of a button that has been through Select or Unselect. The mark
  // depends on turnObjectOnWhenSelect as well: with that flag off, a selected button keeps its
  // mark hidden while the sprite, label colour and tween direction still change.
  void expectSelected(int i, bool on) {
    GroupButtonSelect& g = *buttons_[i];
    EXPECT_EQ(g.isSelecting, on) << names_[i];
    EXPECT_EQ(g.selectObjects[0]->activeSelf(), on && g.turnObjectOnWhenSelect) << names_[i];
    EXPECT_EQ(g.selectedSprites[0]->enabled(), on) << names_[i];
    EXPECT_EQ(g.colorLabels[0]->color, on ? g.selectedTextColor : g.unselectedTextColor) << names_[i];
    EXPECT_EQ(g.tweens[0]->direction(), on ? 1 : -1) << names_[i];
  }
  const char* names_[3] = {"A", "B", "C"};
  ls::SceneObject* root_ = nullptr;
  GroupButtonSelect* buttons_[3] = {};
  std::vector<std::string> log_;
};

TEST_F(ButtonGroup, SelectingOneUnselectsTheSelectedSiblingAndLeavesTheOtherAlone) {
  buttons_[0]->Select();
  buttons_[1]->Select();
  expectSelected(0, false);
  expectSelected(1, true);
  EXPECT_FALSE(buttons_[2]->isSelecting);
  // The order matters: the old selection's unselect actions run before the new button's select
  // actions.
  EXPECT_EQ(log_, (std::vector<std::string>{"A on", "A off", "B on"})) << "C is not touched";
  buttons_[1]->Select();  // again: every step again, no one else to unselect
  EXPECT_EQ(log_.back(), "B on");
  // Three entries plus one more "B on". Selecting a selected button is not skipped, and it does
  // not unselect itself first, which would have logged "B off" as a fifth entry.
  EXPECT_EQ(log_.size(), 4u);
}

TEST_F(ButtonGroup, WithoutTurningObjectsOnSelectHidesNothingNewButUnselectStillHides) {
  GroupButtonSelect& b = *buttons_[1];
  b.turnObjectOnWhenSelect = false;
  b.Select();
  expectSelected(1, true);
  // Select left the mark hidden because of the flag, so it is shown by hand to prove that Unselect
  // hides it without consulting the flag.
  b.selectObjects[0]->setActive(true);  // shown by someone else
  b.Unselect();
  EXPECT_FALSE(b.selectObjects[0]->activeSelf());
  expectSelected(1, false);
}

// --- TweenGroup ------------------------------------------------------------------------------

TEST_F(Widgets, ATweenGroupPlaysForwardFromTheStartEachTime) {
  ls::SceneObject& o = object("Tweened");
  auto& t = o.addComponent<ls::ui::TweenScale>();
  t.from = {0, 0, 0};
  t.to = {1, 1, 1};
  t.duration = 1;
  t.setEnabled(false);
  TweenGroup group{{t}};
  group.PlayForward();
  frames(15, 1.f / 30);
  // 15 frames of 1/30 s are 0.5 s of a 1 s tween, hence a factor near 0.5; the tolerance allows
  // for about one frame more or less.
  EXPECT_NEAR(t.factor(), 0.5f, 0.05f);
  group.PlayForward();
  EXPECT_EQ(t.factor(), 0.f) << "restarted";
  frames(15, 1.f / 30);
  // Reverse does not rewind first. From about 0.5, three frames take off 3/30 = 0.1 and leave
  // about 0.4, inside the two bounds below.
  group.PlayReverse();
  frames(3, 1.f / 30);
  EXPECT_LT(t.factor(), 0.5f) << "backwards from where it stood";
  EXPECT_GT(t.factor(), 0.3f);
  group.PlayForward();
  EXPECT_EQ(t.factor(), 0.f) << "a tween last played backwards restarts from its start too";
  EXPECT_EQ(t.direction(), 1);
}

// --- LanguageSelectItem ----------------------------------------------------------------------

TEST_F(Widgets, ALanguageEntryShowsItsLanguageAndTellsItsClick) {
  ls::SceneObject& o = object("Entry");
  auto& entry = o.addComponent<LanguageSelectItem>();
  entry.languageText = label(o);
  ls::SceneObject& mark = object("Mark", &o);
  entry.SelectObject = mark;
  std::vector<std::string> clicked;
  // A click before SetData has no callback to run and must pass quietly; the single entry expected
  // in the list later shows it was not recorded.
  entry.OnItemClick();  // nothing set yet
  entry.SetData("Tiếng Việt", [&](const std::string& l) { clicked.push_back(l); });
  EXPECT_EQ(o.name(), "Tiếng Việt");
  EXPECT_EQ(entry.languageText->text, "Tiếng Việt");
  entry.OnItemClick();
  EXPECT_EQ(clicked, std::vector<std::string>{"Tiếng Việt"});
  entry.SetSelect(false);
  EXPECT_FALSE(mark.activeSelf());
  entry.SetSelect(true);
  EXPECT_TRUE(mark.activeSelf());
}

// --- FpsLabel --------------------------------------------------------------------------------

TEST_F(Widgets, TheFpsLabelShowsAtOnceThenAboutOnceASecondAndKeepsItsTextWhilePaused) {
  ls::SceneObject& o = object("Fps");
  auto& fps = o.addComponent<FpsLabel>();
  fps.label = label(o);
  auto run = [&](int n) { frames(n, 1.f / 30); };
  run(1);
  EXPECT_EQ(fps.label->text, "FPS: 30") << "the first frame shows a value";
  // Both refreshes would show the same "FPS: 30", so the text is cleared to make a new write
  // visible.
  fps.label->text = "";
  // The first display starts a new count: 29 frames add up to about 0.97 s, and the 30th completes
  // the second, giving 30 frames / 1 s.
  run(29);
  EXPECT_EQ(fps.label->text, "") << "less than a second counted";
  run(1);
  EXPECT_EQ(fps.label->text, "FPS: 30") << "a second of 30 frames";
  // With the scale at 0, sixty frames add no game time, so the one-second refresh is not reached
  // and the text stays while FPS reads 0.
  ls::Time::setTimeScale(0);
  fps.label->text = "kept";
  run(60);
  EXPECT_EQ(fps.label->text, "kept");
  EXPECT_EQ(fps.FPS, 0);
  // The scale is set through a static call, so it is put back to normal before the test ends.
  ls::Time::setTimeScale(1);
}

// --- Shortcut --------------------------------------------------------------------------------

TEST_F(Widgets, TheShortcutIsFoundOnceAndGoingToNoneDoesNothing) {
  // Created before the active one, so a lookup that simply took the first component would return
  // the wrong instance.
  ls::SceneObject& hidden = object("Hidden");
  hidden.setActive(false);
  hidden.addComponent<Shortcut>();
  auto& s = object("Shortcuts").addComponent<Shortcut>();
  EXPECT_EQ(Shortcut::Instance(), &s) << "the first active one";
  ls::log::Capture log;
  s.GoTo(ShortcutType::NONE);
  EXPECT_TRUE(log.lines().empty());
  // A value other than NONE that has no destination must leave a log line, unlike NONE, which
  // stays silent.
  s.GoTo(static_cast<ShortcutType>(7));
  EXPECT_TRUE(log.contains("Shortcut: no GoTo"));
  // Enum names are parsed without regard to case.
  EXPECT_EQ(Utils::ParseEnum<ShortcutType>("none"), ShortcutType::NONE);
}

}  // namespace
}  // namespace longshot

// --- UIFollowWorldObject ---------------------------------------------------------------------

namespace longshot {
namespace {

/// The game's UI with a main camera at (0, 0, -10) looking along +z, and a target whose anchor
/// (2 above it) is the centre of that camera's view.
class Markers : public test::UiGameTest {
 public:
  Markers() {
    // Has to come first: the "UI Root" looked up below is part of what it creates.
    openUi();
    ls::SceneObject& cam = ls::createObject("Main Camera");
    cam.setTag("MainCamera");
    cam.setPosition({0, 0, -10});
    cam.addComponent<ls::Camera>();
    target_ = &ls::createObject("Target");
    target_->setPosition({0, -2, 0});
    uiRoot_ = ls::findObject("UI Root");
  }
  // Reuses a component the object already has, since a copy spawned from a template brings its
  // own. Markers set up here share the two counters, so with several of them the counts are
  // totals.
  UIFollowWorldObject& marker(ls::SceneObject& o) {
    auto& m = o.getComponent<UIFollowWorldObject>() ? *o.getComponent<UIFollowWorldObject>()
                                                    : o.addComponent<UIFollowWorldObject>();
    m.SetTarget(target_);
    m.OnAppear = [this] { ++appeared_; };
    m.OnDisappear = [this] { ++disappeared_; };
    return m;
  }
  ls::SceneObject* target_ = nullptr;
  ls::SceneObject* uiRoot_ = nullptr;
  int appeared_ = 0, disappeared_ = 0;
};

TEST_F(Markers, AMarkerStandsOnTheHudOverItsTargetAndReportsEveryFrameInView) {
  ls::SceneObject& o = ls::createObject("Marker", uiRoot_);
  marker(o);
  frames(3);
  // OnAppear fires on each frame in view, not just on the change into view, so three frames give
  // three calls.
  EXPECT_EQ(appeared_, 3);
  EXPECT_EQ(disappeared_, 0);
  ls::Vec3 hud;
  // The target at y = -2 plus the anchor's 2 gives the world origin, so that is the point to
  // project for comparison.
  ASSERT_TRUE(GUIManager::GetUIElementPosition({0, 0, 0}, hud));
  EXPECT_NEAR(o.position().x, hud.x, 1e-3f);
  EXPECT_NEAR(o.position().y, hud.y, 1e-3f);
  EXPECT_EQ(o.localPosition().z, 0.f);
  // The anchor moves to z = -30, which is 20 units behind a camera at z = -10 that looks along +z.
  target_->setPosition({0, -2, -30});  // behind the camera: reported, not hidden
  frames(2);
  EXPECT_EQ(disappeared_, 2);
  EXPECT_TRUE(o.activeSelf());
}

TEST_F(Markers, HidingOutOfViewHidesTheRootAndShowsItAgainWhenTheTargetReturns) {
  ls::SceneObject& o = ls::createObject("Marker", uiRoot_);
  ls::SceneObject& face = ls::createObject("Face", &o);
  UIFollowWorldObject& m = marker(o);
  m.HideIfOutOfView = true;
  m.root = face;
  frame();
  target_->setPosition({0, -2, -30});
  frame();
  EXPECT_FALSE(face.activeSelf());
  EXPECT_EQ(disappeared_, 0) << "hidden instead of reported";
  target_->setPosition({0, -2, 0});
  frame();
  EXPECT_TRUE(face.activeSelf());
  // Without a root the marker hides itself and stops following.
  m.root.reset();
  target_->setPosition({0, -2, -30});
  frame();
  EXPECT_FALSE(o.activeSelf());
  target_->setPosition({0, -2, 0});
  const int before = appeared_;
  frames(2);
  // Having hidden its own object, the marker no longer updates, so it cannot notice the target
  // coming back; the unchanged appear count confirms it.
  EXPECT_FALSE(o.activeSelf());
  EXPECT_EQ(appeared_, before);
}

TEST_F(Markers, AMarkerWhoseTargetGoesAwayReportsItOnceAndLeavesThroughThePool) {
  auto& pools = ls::createObject("Pools").addComponent<PoolManager>();
  // The template has no pool of its own; this mode makes Spawn put the copy in one, which gives
  // the marker a pool to return to.
  pools.nonPoolSpawningMode = PoolManager::NonPoolSpawningMode::AddToPool;
  ls::SceneObject& tpl = ls::createObject("MarkerTemplate");
  tpl.setActive(false);
  tpl.addComponent<UIFollowWorldObject>();
  ls::SceneObject* pooled = SceneObjectPoolExtensions::Spawn(tpl, uiRoot_);
  ASSERT_TRUE(pooled);
  marker(*pooled);
  ls::SceneObject& loose = ls::createObject("Loose", uiRoot_);
  marker(loose);
  // References rather than raw pointers, because one of the objects is destroyed below: a Ref then
  // tests false, whereas a pointer would dangle.
  const ls::Ref<ls::SceneObject> pooledRef(pooled), looseRef(&loose);
  frame();
  target_->setActive(false);
  frames(3);
  // One report from the pooled marker and one from the loose one, 1 + 1 = 2, even though three
  // frames pass.
  EXPECT_EQ(disappeared_, 2) << "once each";
  ASSERT_TRUE(pooledRef) << "back in its pool";
  EXPECT_FALSE(pooledRef->activeInHierarchy());
  EXPECT_FALSE(looseRef) << "no pool holds it: destroyed";
}

}  // namespace
}  // namespace longshot
