/*
 * Runs scene files, templates, resources and preferences through a runtime and checks both the
 * resulting objects and what is logged. A requested scene load takes effect only when a frame
 * runs, so the scene tests load, run a frame and then look objects up by name. Component types and
 * resource loaders have to be registered before the content that needs them is read. Log captures
 * count lines because several faults must be reported once, not on each read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "ls/core/log.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace {

// The engine on its own: no module is installed.
using TestRuntime = ls::testing::RuntimeFixture;
constexpr auto kBare = ls::testing::Setup::bare;

// Has one field for each kind of value a content file may set: number, text, object handle,
// component handle, mask, colour and a list of handles.
struct Tunable : ls::Component {
  float speed = 5.f;
  std::string label = "default";
  ls::Ref<ls::SceneObject> target;
  ls::Ref<Tunable> peer;
  ls::LayerMask mask = ls::LayerMask::everything();
  ls::Color tint;
  std::vector<ls::Ref<ls::SceneObject>> waypoints;
  LS_FIELDS(Tunable, speed, label, target, peer, mask, tint, waypoints)
  int creates = 0;
  // Like creates, this is not in LS_FIELDS, so it is a probe and not content. It records the speed
  // seen by onCreate, which tells whether a file's overrides were applied before or after the
  // hook.
  float speedAtCreation = 0;
  void onCreate() override {
    ++creates;
    speedAtCreation = speed;
  }
};

// Survives scene loads; a second one arriving with a scene destroys itself at creation.
struct Keeper : ls::Component {
  // Shared by all tests in the process, so the fixture resets it before each one.
  static inline ls::Ref<Keeper> instance;
  void onCreate() override {
    // The first keeper stays the owner. A later one leaves instance untouched and must return
    // here, or it would take over the handle and keep its own doomed object across loads.
    if (instance) {
      ls::destroy(object());
      return;
    }
    instance = this;
    ls::keepAcrossScenes(object());
  }
};

class ContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ls::registerComponent<Tunable>("Tunable");
    ls::registerComponent<Keeper>("Keeper");
    // A handle left by an earlier test must not make the first keeper of this test look like a
    // duplicate.
    Keeper::instance.reset();
  }
};

TEST_F(ContentTest, SceneFileOverridesDeclaredFieldsAndResolvesReferences) {
  TestRuntime rt(ls::testing::suiteContentDir(), kBare);
  ASSERT_TRUE(ls::scenes::load("First"));
  EXPECT_EQ(ls::scenes::activeName(), "");  // completes at the start of the next frame
  rt->frame(0.02f);
  EXPECT_EQ(ls::scenes::activeName(), "First");
  ls::SceneObject* runner = ls::findObject("Runner");
  ASSERT_TRUE(runner);
  auto* t = runner->getComponent<Tunable>();
  ASSERT_TRUE(t);
  EXPECT_FLOAT_EQ(t->speed, 7.5f);
  EXPECT_EQ(t->label, "fast");
  EXPECT_EQ(t->target.get(), ls::findObject("Goal"));
  // A component handle resolves to the component on the named object, here the Tunable of Goal,
  // not to the object itself.
  EXPECT_EQ(t->peer.get(), ls::findObject("Goal")->getComponent<Tunable>());
  // Bits 10 and 0 are set, 1024 + 1 = 1025, so the default of everything is replaced and not
  // merged.
  EXPECT_EQ(t->mask.bits, (1u << 10) | 1u);
  EXPECT_NEAR(t->tint.a, 128 / 255.f, 1e-6);
  ASSERT_EQ(t->waypoints.size(), 2u);
  // An empty entry keeps its place in the list; dropping it would shift the indices of later
  // waypoints.
  EXPECT_FALSE(t->waypoints[1]);
  EXPECT_EQ(t->creates, 1);
  EXPECT_EQ(runner->tag(), "Player");
  EXPECT_EQ(runner->layer(), 11);
  EXPECT_TRUE(ls::testing::near(runner->forward(), ls::Vec3::right()));
  EXPECT_TRUE(ls::testing::near(runner->find("Gun")->position(), {1, 3, 3}));
  // Defaults stay where the file is silent.
  EXPECT_FLOAT_EQ(ls::findObject("Goal")->getComponent<Tunable>()->speed, 5.f);
  EXPECT_EQ(ls::render_settings::lightmapMode(), ls::LightmapMode::CombinedDirectional);
}

TEST_F(ContentTest, TemplateInstancesAreAdjustedAndPointIntoTheirCopy) {
  TestRuntime rt(ls::testing::suiteContentDir(), kBare);
  ls::scenes::load("First");
  rt->frame(0.02f);
  ls::SceneObject* crate = ls::findObject("CrateA");
  ASSERT_TRUE(crate);
  auto* t = crate->getComponent<Tunable>();
  EXPECT_FLOAT_EQ(t->speed, 2.f);
  // The handle must lead to the Lid under this very crate. One that still pointed into the
  // template would compare unequal here.
  EXPECT_EQ(t->target.get(), crate->find("Lid"));
  auto tpl = ls::resources::load<ls::Template>("Prefabs/Crate");
  ASSERT_TRUE(tpl);
  auto& copy = ls::instantiate(tpl->root());
  // Copies made by code follow the same rule as those made by a scene file: a handle to a part of
  // the template becomes a handle to the matching part of the copy.
  EXPECT_EQ(copy.getComponent<Tunable>()->target.get(), copy.find("Lid"));
  EXPECT_EQ(copy.getComponent<Tunable>()->creates, 1);
  EXPECT_EQ(tpl->root().getComponent<Tunable>()->creates, 0);  // no hooks on templates
  EXPECT_FALSE(ls::findComponents<Tunable>().empty());
}

TEST_F(ContentTest, SingleModeLoadKeepsSurvivorsAndDropsTheRest) {
  TestRuntime rt(ls::testing::suiteContentDir(), kBare);
  ls::scenes::load("First");
  rt->frame(0.02f);
  // A handle and not a plain pointer, because it can still be asked after the object is gone: it
  // then reads empty, which is what the check after the second load relies on.
  ls::Ref<ls::SceneObject> runner(ls::findObject("Runner"));
  ls::Ref<Keeper> keeper = Keeper::instance;
  ASSERT_TRUE(keeper);
  ls::scenes::load("Second");
  rt->frame(0.02f);
  EXPECT_FALSE(runner);
  EXPECT_TRUE(keeper);
  // The keeper of the second scene must not have replaced the first one in the shared handle.
  EXPECT_EQ(Keeper::instance, keeper);
  rt->frame(0.02f);
  // The second keeper of the new scene destroyed itself.
  EXPECT_EQ(ls::findComponents<Keeper>().size(), 1u);
  EXPECT_TRUE(ls::findObject("Fresh"));
}

TEST_F(ContentTest, TemplateCopiesInAScene) {
  // Their hooks run with the scene's, once the file's overrides are applied, and a copy that keeps
  // its root across loads (from a child's creation hook) stays kept.
  TestRuntime rt(ls::testing::suiteContentDir(), kBare);
  ls::scenes::load("Third");
  rt->frame(0.02f);
  ls::SceneObject* crate = ls::findObject("CrateB");
  ASSERT_TRUE(crate);
  // The value seen inside onCreate, so 4 shows that the scene's override came before the hook. Had
  // the order been reversed, speed itself could still end up right and hide it.
  EXPECT_FLOAT_EQ(crate->getComponent<Tunable>()->speedAtCreation, 4.f);
  EXPECT_EQ(crate->getComponent<Tunable>()->creates, 1);
  ls::Ref<ls::SceneObject> kept(ls::findObject("KeptRoot"));
  ASSERT_TRUE(kept);
  // Belonging to the persistent scene is what lets the object outlive the load of Second below.
  EXPECT_EQ(kept->scene(), &ls::scenes::persistent());
  ls::scenes::load("Second");
  rt->frame(0.02f);
  EXPECT_TRUE(kept);
}

TEST_F(ContentTest, BadContentIsReportedAndMissingResourcesAreEmpty) {
  TestRuntime rt(ls::testing::suiteContentDir(), kBare);
  // Must exist before the load, since the field error is logged while the frame completes it.
  ls::log::Capture cap;
  EXPECT_FALSE(ls::scenes::load("Nowhere"));
  ls::scenes::load("Broken");
  rt->frame(0.02f);
  EXPECT_TRUE(cap.contains("speed: expected a number"));
  EXPECT_EQ(ls::resources::load("Prefabs/Missing"), nullptr);
  // A path that steps out to a parent folder gives null, just as a missing resource does.
  EXPECT_EQ(ls::resources::load("../secrets"), nullptr);
  auto text = ls::resources::load<ls::TextAsset>("Config/Role");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "role config");
  EXPECT_EQ(text->name(), "Role");
}

TEST_F(ContentTest, AsyncLoadCompletesOnALaterFrame) {
  TestRuntime rt(ls::testing::suiteContentDir(), kBare);
  rt->frame(0.02f);
  // Asked for between two frames, the load is still pending on return and is finished by the next
  // frame.
  auto op = ls::resources::loadAsync("Config/Role");
  EXPECT_FALSE(op->isDone());
  rt->frame(0.02f);
  ASSERT_TRUE(op->isDone());
  EXPECT_TRUE(op->resource());
}

TEST(Preferences, PersistAcrossRunsAndSurviveACorruptFile) {
  TestRuntime rt(kBare);
  ls::prefs::setFloat("Sound", 0.25f);
  ls::prefs::setInt("Level", 3);
  ls::prefs::setString("Name", "Ann");
  // No save call comes before this, so the values must reach the file through the restart itself.
  rt.restart();
  EXPECT_FLOAT_EQ(ls::prefs::getFloat("Sound", 1.f), 0.25f);
  EXPECT_EQ(ls::prefs::getInt("Level"), 3);
  EXPECT_EQ(ls::prefs::getString("Name"), "Ann");
  EXPECT_EQ(ls::prefs::getInt("Name", -1), -1);  // wrong type reads as the fallback
  // The path is needed twice, to overwrite the file and to find the copy set aside. The stream
  // below is a temporary, closed at the end of its statement, so the broken text is on disk before
  // the restart reads it.
  const std::string path = ls::prefs::filePath();
  { std::ofstream(path) << "{ not json"; }
  ls::log::Capture cap;
  rt.restart();
  EXPECT_FLOAT_EQ(ls::prefs::getFloat("Sound", 1.f), 1.f);
  EXPECT_FLOAT_EQ(ls::prefs::getFloat("Music", 1.f), 1.f);
  // Two keys are read after the restart, yet the broken file is reported a single time.
  EXPECT_EQ(cap.count("corrupt"), 1u);
  EXPECT_TRUE(std::filesystem::exists(path + ".corrupt"));
  // After a corrupt file the preferences start empty but stay usable: a new value can be set,
  // saved and read back.
  ls::prefs::setFloat("Music", 0.5f);
  EXPECT_TRUE(ls::prefs::save());
  rt.restart();
  EXPECT_FLOAT_EQ(ls::prefs::getFloat("Music", 1.f), 0.5f);
}

TEST(Preferences, TextThatIsNotUtf8IsSavedWithReplacementsAndReportedOnce) {
  ls::log::Capture cap;
  TestRuntime rt;
  ls::prefs::setString("Name", "An\xffn");
  // The same bad text again: its log line must not be repeated, which the count for Name checks at
  // the end.
  ls::prefs::setString("Name", "An\xffn");
  EXPECT_EQ(ls::prefs::getString("Name"), "An\xef\xbf\xbdn");  // U+FFFD for the bad byte
  EXPECT_TRUE(ls::prefs::save());
  ls::prefs::setString("Title", "\xc0\xaf");  // left for the runtime's shutdown to write
  ls::prefs::setInt("Key\xff", 1);
  rt.restart();
  EXPECT_EQ(ls::prefs::getString("Name"), "An\xef\xbf\xbdn");
  EXPECT_FALSE(ls::prefs::getString("Title").empty());
  EXPECT_FALSE(ls::prefs::hasKey("Key\xff"));
  EXPECT_EQ(cap.count("\"Name\""), 1u);
  EXPECT_EQ(cap.count("\"Title\""), 1u);
  // The message shows the key with its bad byte replaced, so the search text has U+FFFD where the
  // key given to setInt had FF.
  EXPECT_EQ(cap.count("\"Key\xef\xbf\xbd\""), 1u);
  EXPECT_EQ(cap.count("corrupt"), 0u);
}

TEST(Preferences, NumbersOutOfRangeReadAsTheFallbackAndAreReportedOnce) {
  TestRuntime rt;
  {
    // The stream lives in its own block so that it is closed, and the text written out, before the
    // restart reads the file. Big and Low are 2^40 and its negative, Huge is 2^64 - 1, and Max is
    // the largest 32-bit int.
    std::ofstream(ls::prefs::filePath())
        << R"({"Big": 1099511627776, "Low": -1099511627776, "Huge": 18446744073709551615,)"
        << R"( "Max": 2147483647, "Far": 1e300, "Near": 1e30})";
  }
  rt.restart();
  ls::log::Capture cap;
  struct Row {
    const char* key;
    // An empty optional in either column becomes -7 in the checks, the fallback passed to the
    // getters. Big, for example, reads as -7 by getInt but as about 1.0995e12 by getFloat; Far, at
    // 1e300, exceeds the float range too and gives -7 in both.
    std::optional<int> asInt;  // empty: the fallback
    std::optional<float> asFloat;
  };
  const Row rows[] = {
      {"Big", {}, 1099511627776.f},
      {"Low", {}, -1099511627776.f},
      {"Huge", {}, 18446744073709551615.f},
      {"Max", 2147483647, 2147483647.f},
      {"Far", {}, {}},
      {"Near", {}, 1e30f},
  };
  // The second pass reads the same bad values again, so the counts below prove that repeated reads
  // add no log lines.
  for (int pass = 0; pass < 2; ++pass)
    for (const Row& r : rows) {
      EXPECT_EQ(ls::prefs::getInt(r.key, -7), r.asInt.value_or(-7)) << r.key;
      EXPECT_FLOAT_EQ(ls::prefs::getFloat(r.key, -7.f), r.asFloat.value_or(-7.f)) << r.key;
    }
  for (const char* key : {"Big", "Low", "Huge", "Far"})
    EXPECT_EQ(cap.count("\"" + std::string(key) + "\""), 1u) << key;
  EXPECT_EQ(cap.count("\"Max\""), 0u);
  EXPECT_EQ(cap.count("\"Near\""), 0u);  // read as an int it is of the wrong type, not bad data
}

}  // namespace

namespace {

struct Thing : ls::Resource {
  int n = 0;
};

TEST(Resources, RegisteredKindsWinOverPlainTextAndBadFilesLogOnce) {
  TestRuntime rt(ls::testing::suiteContentDir(), kBare);
  // A loader is picked by file suffix and gets the path of the file. It returns null when it can't
  // build the resource, after logging the reason itself.
  ls::resources::registerLoader(".thing.json", [](const std::string& file) -> std::shared_ptr<ls::Resource> {
    std::ifstream in(file);
    // The last argument turns exceptions off, so bad text comes back as a discarded value that has
    // to be tested before use.
    auto j = ls::json::Json::parse(in, nullptr, false);
    if (j.is_discarded()) {
      ls::log::warning("thing " + file + " is not JSON");
      return nullptr;
    }
    auto t = std::make_shared<Thing>();
    t->n = j.value("n", 0);
    return t;
  });
  auto t = ls::resources::load<Thing>("Custom/Foo");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->n, 3);
  EXPECT_EQ(t->name(), "Foo");
  ls::log::Capture cap;
  EXPECT_EQ(ls::resources::load("Custom/Bad"), nullptr);
  // The one line is the loader's own; the lookup must not add a second for the null it got.
  EXPECT_EQ(cap.lines().size(), 1u);
  // Bad lies in the same folder but gives no Thing, so only Foo is listed.
  EXPECT_EQ(ls::resources::loadAll<Thing>("Custom").size(), 1u);
}

struct Picture : ls::Resource {
  std::string text;
};

// Two kinds of file under one path stem ("Round.thing.json" beside "Round.pic"), as an atlas
// beside its image: each kind is found by a typed lookup whichever loader comes first.
TEST(Resources, KindsSharingAPathStemAreEachFoundByType) {
  TestRuntime rt(ls::testing::suiteContentDir(), kBare);
  ls::resources::registerLoader(".thing.json", [](const std::string& file) -> std::shared_ptr<ls::Resource> {
    std::ifstream in(file);
    auto t = std::make_shared<Thing>();
    t->n = ls::json::Json::parse(in, nullptr, false).value("n", 0);
    return t;
  });
  // Registered after: the untyped lookup finds the thing first, the typed one still the picture.
  ls::resources::registerLoader(".pic", [](const std::string& file) -> std::shared_ptr<ls::Resource> {
    std::ifstream in(file);
    auto p = std::make_shared<Picture>();
    std::getline(in, p->text);
    return p;
  });

  ls::log::Capture cap;
  // With no type asked for, the kind registered first wins, and here that is the Thing.
  EXPECT_TRUE(std::dynamic_pointer_cast<Thing>(ls::resources::load("Pairs/Round")));
  auto picture = ls::resources::load<Picture>("Pairs/Round");
  auto thing = ls::resources::load<Thing>("Pairs/Round");
  ASSERT_TRUE(picture);
  ASSERT_TRUE(thing);
  EXPECT_EQ(picture->text, "PIC 5");
  EXPECT_EQ(thing->n, 7);
  // Cached per kind: the same objects again, and each kind listed from the folder.
  EXPECT_EQ(ls::resources::load<Picture>("Pairs/Round"), picture);
  EXPECT_EQ(ls::resources::load<Thing>("Pairs/Round"), thing);
  EXPECT_EQ(ls::resources::loadAll<Picture>("Pairs").size(), 1u);
  EXPECT_EQ(ls::resources::loadAll<Thing>("Pairs").size(), 1u);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(cap.lines().empty()) << cap.lines().front().text;
  // A kind that is not there is one log line; unloading forgets every kind of the path.
  EXPECT_EQ(ls::resources::load<ls::TextAsset>("Pairs/Round"), nullptr);
  EXPECT_EQ(cap.lines().size(), 1u);
  ls::resources::unload("Pairs/Round");
  // The local picture still holds the old object, so its address can't be reused and a different
  // pointer proves a fresh load.
  EXPECT_NE(ls::resources::load<Picture>("Pairs/Round"), picture);
}

}  // namespace

namespace {

struct Nested : ls::Component {
  // Handles two vectors deep, and one inside an optional below, which the copy has to reach
  // through the declared fields.
  std::vector<std::vector<ls::Ref<ls::SceneObject>>> groups;
  std::optional<ls::Ref<ls::SceneObject>> maybe;
  std::vector<std::string> names;
  LS_FIELDS(Nested, groups, maybe, names)
};

TEST(Templates, CopiesRemapHandlesInsideNestedContainers) {
  TestRuntime rt(kBare);
  ls::registerComponent<Nested>("Nested");
  auto& root = ls::createObject("root");
  auto& kid = ls::createObject("kid", &root);
  auto& outside = ls::createObject("outside");
  auto& n = root.addComponent<Nested>();
  // groups[0] mixes a handle inside the hierarchy with one outside it, and groups[1] points at the
  // root itself, so each of the three cases is covered.
  n.groups = {{&kid, &outside}, {&root}};
  n.maybe = ls::Ref<ls::SceneObject>(&kid);
  n.names = {"a"};
  auto& copy = ls::instantiate(root);
  auto* c = copy.getComponent<Nested>();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->groups[0][0].get(), copy.find("kid"));
  EXPECT_EQ(c->groups[0][1].get(), &outside);  // outside the copied hierarchy: unchanged
  EXPECT_EQ(c->groups[1][0].get(), &copy);
  EXPECT_EQ(c->maybe->get(), copy.find("kid"));
  EXPECT_EQ(c->names, std::vector<std::string>{"a"});
}

}  // namespace

namespace {

// Components that only draw are named in project.json; without a module that registers them
// (a headless run) they are left out and the rest of the object loads.
TEST_F(ContentTest, UnregisteredDrawingComponentsAreLeftOut) {
  TestRuntime rt(ls::testing::suiteContentDir(), kBare);
  ls::log::Capture log;
  auto tpl = ls::resources::load<ls::Template>("Prefabs/Painted");
  ASSERT_TRUE(tpl);
  const ls::SceneObject& root = tpl->root();
  // Only the Tunable remains on the root; its fields must still load with the component beside it
  // left out.
  EXPECT_EQ(root.components().size(), 1u);
  ASSERT_TRUE(root.getComponent<Tunable>());
  EXPECT_FLOAT_EQ(root.getComponent<Tunable>()->speed, 3.f);
  // The child object is kept even though none of its components could be made.
  ASSERT_TRUE(root.find("Brush"));
  EXPECT_TRUE(root.find("Brush")->components().empty());
  EXPECT_FALSE(log.contains("unknown component type"));
}

}  // namespace
