// Toggles: notification exactly when asked, the state marked before start, groups, clicks.
#include "ls/uikit/controls.hpp"
#include "ui_fixture.hpp"

namespace ls::test {
namespace {

using ui::Toggle;

// Drives toggles through set() and through scripted taps, then compares the notifications with an
// expected list. make() gives each toggle a collider, so that taps can hit it, and a listener that
// appends its name and new state to changes. The order of entries therefore shows who was told
// first. The panel member can be built by panel() because the base constructor has already created
// the root.
class ToggleTest : public UiTest {
 protected:
  Toggle& make(std::string name, int group = 0, Vec3 at = {}) {
    SceneObject& o = uiObject(std::move(name), at, &panel_->object());
    auto& w = o.addComponent<ui::Widget>();
    w.width = w.height = 50;
    o.addComponent<ui::UiCollider>();
    Toggle& t = o.addComponent<Toggle>();
    t.group = group;
    t.onChange.add([this, &t] {
      EXPECT_EQ(Toggle::current(), &t);
      changes.push_back(t.object().name() + (t.value() ? "=on" : "=off"));
    });
    return t;
  }
  std::vector<std::string> changes;
  ui::Panel* panel_ = &panel("P", 0);
};

TEST_F(ToggleTest, NotifiesOnlyWhenAskedAndOnlyOnChange) {
  Toggle& t = make("T");
  frame();
  t.set(true, false);
  EXPECT_TRUE(t.value());
  EXPECT_TRUE(changes.empty());
  t.set(true, true);  // no change, no notification
  EXPECT_TRUE(changes.empty());
  t.set(false, true);
  EXPECT_EQ(changes, std::vector<std::string>{"T=off"});
  EXPECT_EQ(Toggle::current(), nullptr);
}

TEST_F(ToggleTest, StateSetBeforeStartIsMarkedAndAppliedSilently) {
  Toggle& t = make("T");
  auto& mark = uiObject("Mark", {}, &t.object()).addComponent<ui::Widget>();
  t.activeSprite = &mark;
  // Asked to notify, yet silent: before the first frame the state only goes into startsActive, and
  // the start applies it without a call.
  t.set(true, true);
  EXPECT_TRUE(t.startsActive);
  EXPECT_TRUE(t.value());
  frame();
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(mark.alpha(), 1.f);
  t.set(false, true);
  EXPECT_EQ(mark.alpha(), 0.f);
}

TEST_F(ToggleTest, GroupKeepsOneOnAndTellsBoth) {
  Toggle& a = make("A", 1, {-100, 0, 0});
  Toggle& b = make("B", 1, {100, 0, 0});
  Toggle& other = make("C", 2, {300, 0, 0});
  a.startsActive = true;
  other.startsActive = true;
  frame();
  // Switching B on first switches A off, so A=off is recorded before B=on; C is in group 2 and
  // keeps its state.
  b.set(true);
  EXPECT_FALSE(a.value());
  EXPECT_TRUE(other.value());
  EXPECT_EQ(changes, (std::vector<std::string>{"A=off", "B=on"}));
  EXPECT_EQ(Toggle::activeInGroup(1), &b);
  // A click on the one that is on leaves it on; a click on the other switches.
  changes.clear();
  // B is 50 units wide around x = 100, so this tap lands on its centre.
  tap(px(100, 0));
  EXPECT_TRUE(b.value());
  tap(px(-100, 0));
  EXPECT_TRUE(a.value());
  EXPECT_EQ(changes, (std::vector<std::string>{"B=off", "A=on"}));
}

TEST_F(ToggleTest, ClickFlipsAFreeToggle) {
  make("T");
  frame();
  tap(px(0, 0));
  tap(px(0, 0));
  EXPECT_EQ(changes, (std::vector<std::string>{"T=on", "T=off"}));
}

}  // namespace
}  // namespace ls::test
