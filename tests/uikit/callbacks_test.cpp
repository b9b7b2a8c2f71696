// Callback lists and signals: run all, add without duplicates, snapshot semantics, entries
// that end with their target, named methods from content files, remapping in template copies.
#include <gtest/gtest.h>

#include "ls/core/log.hpp"
#include "ls/engine/resources.hpp"
#include "ls/uikit/callbacks.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/scroll.hpp"
#include "ls/uikit/tween.hpp"
#include "ui_fixture.hpp"

namespace ls::test {
namespace {

struct Counter : Component {
  int count = 0;
  void Bump() { ++count; }
  void Other() {}
};

TEST_F(UiTest, ListRunsEveryEntryAndAddsWithoutDuplicates) {
  SceneObject& o = createObject("O");
  auto& c = o.addComponent<Counter>();
  ui::CallbackList list;
  EXPECT_TRUE(list.add(c, &Counter::Bump));
  EXPECT_FALSE(list.add(c, &Counter::Bump));
  EXPECT_TRUE(list.add(c, &Counter::Other));
  int key = 0, calls = 0;
  EXPECT_TRUE(list.add([&] { ++calls; }, &key));
  EXPECT_FALSE(list.add([&] { ++calls; }, &key));
  EXPECT_TRUE(list.add([&] { ++calls; }));  // functions without a key are all distinct
  EXPECT_TRUE(list.add(ui::Callback::named(&o, "Nobody", "Bump")));
  EXPECT_FALSE(list.add(ui::Callback::named(&o, "Nobody", "Bump")));
  EXPECT_EQ(list.size(), 5u);
  list.execute();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(c.count, 1);  // no component answers the named entry: it logs and does nothing
}

TEST_F(UiTest, ListRunsOverASnapshot) {
  ui::CallbackList list;
  std::vector<int> ran;
  list.add([&] {
    ran.push_back(1);
    list.add([&] { ran.push_back(3); });
  });
  list.add([&] {
    ran.push_back(2);
    list.clear();
  });
  list.execute();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(list.empty());
}

TEST_F(UiTest, MemberEntriesEndWithTheirTarget) {
  SceneObject& o = createObject("O");
  auto& c = o.addComponent<Counter>();
  ui::CallbackList list;
  list.add(c, &Counter::Bump);
  destroy(o);
  frame();
  list.execute();  // nothing to call and nothing dangling
  EXPECT_TRUE(list.empty());
  ui::Signal<int> sig;
  int seen = 0;
  SceneObject& p = createObject("P");
  sig.connect(p.addComponent<Counter>(), [&](int v) { seen += v; });
  sig.emit(2);
  destroy(p);
  frame();
  sig.emit(5);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(sig.size(), 0u);
}

/// A runtime on the test data folder, with the Counter type and its method registered.
class ContentCallbacks : public ::testing::Test {
 protected:
  testing::RuntimeFixture rt_{{.contentDir = LONGSHOT_TEST_DATA_DIR, .then = [](Runtime&) {
                                 registerComponent<Counter>("Counter");
                                 ui::registerMethod<Counter>("Bump", &Counter::Bump);
                               }}};
};

TEST_F(ContentCallbacks, NamedEntriesInCopiesCallTheCopy) {
  auto tpl = resources::load<Template>("Prefabs/ButtonRow");
  ASSERT_NE(tpl, nullptr);
  SceneObject& a = instantiate(tpl->root());
  SceneObject& b = instantiate(tpl->root());
  auto* button = a.getComponent<ui::Button>();
  ASSERT_NE(button, nullptr);
  ASSERT_EQ(button->onClick.size(), 1u);
  EXPECT_EQ(button->onClick[0].targetObject(), &a);
  button->onClick.execute();
  EXPECT_EQ(a.getComponent<Counter>()->count, 1);
  EXPECT_EQ(b.getComponent<Counter>()->count, 0);
  EXPECT_EQ(const_cast<SceneObject&>(tpl->root()).getComponent<Counter>()->count, 0);
}

TEST_F(ContentCallbacks, UnknownMethodsAreAContentError) {
  log::Capture capture;
  EXPECT_EQ(resources::load<Template>("Prefabs/BadMethod"), nullptr);
  EXPECT_TRUE(capture.contains("Counter.Explode"));
}

}  // namespace
}  // namespace ls::test

namespace ls::test {
namespace {

TEST_F(ContentCallbacks, ToolkitComponentsReadTheirFieldsFromTemplates) {
  auto tpl = resources::load<Template>("Prefabs/ListView");
  ASSERT_NE(tpl, nullptr);
  SceneObject& v = instantiate(tpl->root());
  auto* panel = v.getComponent<ui::Panel>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->depth, 3);
  EXPECT_TRUE(panel->clips());
  EXPECT_EQ(panel->baseClipRegion, (Vec4{0, 0, 400, 300}));
  auto* view = v.getComponent<ui::ScrollView>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->movement, ui::Movement::Vertical);
  // References inside the copy point at the copy's own parts.
  ASSERT_NE(view->verticalScrollBar.get(), nullptr);
  EXPECT_EQ(&view->verticalScrollBar->object(), v.find("Bar"));
  ASSERT_EQ(view->onDragFinished.size(), 1u);
  EXPECT_EQ(view->onDragFinished[0].targetObject(), &v);
  auto* label = v.find("Title")->getComponent<ui::Label>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->fontSize, 30);
  EXPECT_EQ(label->effect, ui::LabelEffect::Shadow);
  EXPECT_EQ(label->effectColor, (Color{0, 1, 0, 1}));
  EXPECT_EQ(label->glyphs().front().color, Color::red());
  auto* tween = v.find("Title")->getComponent<ui::TweenPosition>();
  ASSERT_NE(tween, nullptr);
  EXPECT_FALSE(tween->enabled());
  // Its finish list, named in the file, plays it back.
  tween->playForward();
  for (int i = 0; i < 3; ++i) rt_->frame(0.25f);
  EXPECT_EQ(tween->direction(), -1);
  EXPECT_TRUE(tween->enabled());
}

}  // namespace
}  // namespace ls::test
