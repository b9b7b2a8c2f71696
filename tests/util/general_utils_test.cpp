// The general utilities: numbers, names and identifiers, time texts, vector parsing, hierarchy
// paths and layers, template copies, light maps, view positions, random navigation points and
// the enumeration helpers.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <set>

#include "ls/core/log.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/nav/world.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/uikit/localization.hpp"
#include "ls/util/enum_utils.hpp"
#include "ls/util/general_utils.hpp"

namespace longshot {

// Exercises the general helpers group by group, from plain value functions to ones that need a
// running engine. Plain TEST cases call helpers without a runtime, while TEST_F and TEST_P cases
// build on GeneralUtils, whose member starts a runtime on the suite's content before a small
// English text table is loaded. Expected values are mostly written out by hand; the camera and
// random pick cases instead ask the engine for the same result and compare. Weather serves the
// enumeration cases at the end, and its values are declared out of numeric order so that sorting
// by value can be told from declaration order.
enum class Weather : int32_t { Rain = 3, Sun = 0, Fog = 7 };
// The argument only selects the overload by its type; its value is not read. The entries stay in
// declaration order (3, 0, 7), while the random pick case at the end expects ascending order (0,
// 3, 7), so the sorting has to happen outside this list.
constexpr auto lsEnumEntries(Weather) {
  return std::array{EnumEntry<Weather>{Weather::Rain, "Rain"}, EnumEntry<Weather>{Weather::Sun, "Sun"},
                    EnumEntry<Weather>{Weather::Fog, "Fog"}};
}

namespace {

using ls::testing::near;

class GeneralUtils : public ::testing::Test {
 public:
  // rt_ is built in the initializer list, so the runtime already exists when the body loads the
  // texts. The ChatTimeMess keys feed the "ago" texts and the TimeFormat keys the spans in words,
  // with {0} standing for the number.
  GeneralUtils() : rt_(ls::testing::suiteContentDir()) {
    ls::ui::localization::load(
        "KEY,English\n"
        "ChatTimeMess1,Just now\nChatTimeMess2,{0} minutes ago\nChatTimeMess3,{0} hours ago\n"
        "ChatTimeMess4,{0} days ago\nTimeFormat_Ngay,{0}d\nTimeFormat_Gio,{0}h\nTimeFormat_Phut,{0}m\n"
        "TimeFormat_Giay,{0}s\n",
        false);
  }
  // A failed ASSERT_TRUE returns from this helper alone, so the calling test records the failure
  // but carries on. The step follows the load so that the runtime has made one pass before a test
  // looks for the scene's objects.
  void loadScene(const char* name) {
    ASSERT_TRUE(ls::scenes::load(name));
    rt_.step();
  }
  ls::testing::RuntimeFixture rt_;
};

// One second in ticks of 100 nanoseconds, the unit that the time helpers take.
constexpr int64_t kSecond = 10'000'000;

// --- numbers, colours, maps, names -----------------------------------------------------------

TEST(Utils, NumbersColoursAndLabelLists) {
  // The comparison is strict: a difference of exactly 0.5 is not within a tolerance of 0.5, while
  // 0.4 is. Both 1.5 and 0.5 are exact in binary, so rounding does not blur this boundary.
  EXPECT_FALSE(Utils::IsEqual(1, 1.5f, 0.5f));
  EXPECT_TRUE(Utils::IsEqual(1, 1.4f, 0.5f));
  EXPECT_TRUE(Utils::IsEqual(-2, -2, 1e-6f));
  // Channels are divided by 255 and not clamped: 51 gives 0.2 and 510 gives 2.
  EXPECT_TRUE(near(Utils::MakeColor(255, 0, 51, 510), ls::Color{1, 0, 0.2f, 2}));
  const auto labels = Utils::createLabelListData("row ", 3);
  ASSERT_EQ(labels.size(), 3u);
  // Numbering starts at 0, so the third of three labels is "row 2".
  EXPECT_EQ(labels[2], (std::map<std::string, std::string>{{"label", "row 2"}}));
  EXPECT_TRUE(Utils::createLabelListData("x", 0).empty());
  // A negative count is treated like zero and gives an empty list.
  EXPECT_TRUE(Utils::createLabelListData("x", -4).empty());
  std::map<std::string, std::shared_ptr<int>> dic{{"a", std::make_shared<int>(1)}};
  auto copy = Utils::cloneDictionary(dic);
  // Comparing shared pointers compares addresses, so this proves that the clone copied the
  // pointers and not the integers behind them.
  EXPECT_EQ(copy["a"], dic["a"]) << "values are shared";
  // Setting an existing key swaps the pointer held in the copy, and a new key adds an entry there;
  // the source map keeps its single entry.
  Utils::addOrSetDictionary(copy, std::string("a"), std::make_shared<int>(2));
  Utils::addOrSetDictionary(copy, std::string("b"), std::make_shared<int>(3));
  EXPECT_EQ(*copy["a"], 2);
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(dic.size(), 1u);
}

TEST(Utils, PointsSortByTheirDistanceFromAnOrigin) {
  // The distances from the origin are 1, 5 and 1. The tie lies in another direction, so a result
  // of 0 shows that length alone decides.
  const PointValue nearP{0, {1, 0, 0}}, farP{1, {0, 0, 5}}, tieP{2, {0, -1, 0}};
  EXPECT_EQ(Utils::sortPointBySoliderDistance(nearP, farP, {}), -1);
  EXPECT_EQ(Utils::sortPointBySoliderDistance(farP, nearP, {}), 1);
  EXPECT_EQ(Utils::sortPointBySoliderDistance(nearP, tieP, {}), 0);
  EXPECT_FALSE(Utils::checkNearSolider({}, {nearP}));
}

TEST(Utils, UpgradingANameRaisesItsLastDigit) {
  // In "sword9" the final 9 becomes 10, so the text grows by one character. A name that is nothing
  // but a digit is accepted too.
  const std::pair<const char*, const char*> cases[] = {
      {"sword1", "sword2"}, {"sword9", "sword10"}, {"0", "1"}};
  for (auto [in, out] : cases) EXPECT_EQ(Utils::getStringToUpgrade(in), out) << in;
  // The last character itself must be a digit: "9a" is refused although it contains one, and so is
  // the empty text.
  for (const char* bad : {"sword", "", "9a"})
    EXPECT_THROW(Utils::getStringToUpgrade(bad), std::invalid_argument) << bad;
}

TEST_F(GeneralUtils, GeneratedIdsAreEightHexDigitsAndANumberFrom10To99) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = Utils::GenerateID();
    ASSERT_EQ(id.size(), 10u) << id;
    // isxdigit accepts both cases, so the isupper test is what rules out A to F.
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::isxdigit(id[k]) && !std::isupper(id[k])) << id;
    // The length was asserted to be 10, so this takes exactly the last two characters.
    const int n = std::stoi(id.substr(8));
    EXPECT_TRUE(n >= 10 && n <= 99) << id;
    seen.insert(id);
  }
  // The ids are random, so a few repeats are tolerated: 46 distinct ones out of 50 are enough.
  EXPECT_GT(seen.size(), 45u);
}

// --- time texts ------------------------------------------------------------------------------

struct AgoCase {
  // A negative value puts the reported moment after now.
  int64_t secondsAgo;
  const char* text;
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of AgoCase; failure
// messages then show the seconds instead of raw bytes.
void PrintTo(const AgoCase& c, std::ostream* os) {
  *os << c.secondsAgo << " s ago";
}

// GeneralUtils already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ReportTime : public GeneralUtils, public ::testing::WithParamInterface<AgoCase> {};

TEST_P(ReportTime, SaysHowLongAgoRoundingUp) {
  // 2024-02-29 12:00 UTC in ticks since 0001-01-01.
  const int64_t now = 621'355'968'000'000'000 + int64_t(1'709'208'000) * kSecond;
  // Both arguments are in ticks, hence the scaling before the subtraction. Passing now explicitly
  // keeps the expected dates independent of the clock.
  EXPECT_EQ(Utils::GetReportTimeString(now - GetParam().secondsAgo * kSecond, now), GetParam().text);
}

// The values sit on the edges between units. 61 s is just over one minute and rounds up to 2; 3660
// s is 61 minutes and gives 2 hours; 86399 s still reads as 24 hours, and one second more switches
// to days. At five full days a date replaces the words: 29 February minus 5 days is the 24th, and
// minus 60 days is 31 December. Future moments count as "Just now".
INSTANTIATE_TEST_SUITE_P(Spans, ReportTime,
                         ::testing::Values(AgoCase{59, "Just now"}, AgoCase{-3600, "Just now"},
                                           AgoCase{60, "1 minutes ago"}, AgoCase{61, "2 minutes ago"},
                                           AgoCase{3600, "1 hours ago"}, AgoCase{3660, "2 hours ago"},
                                           AgoCase{86399, "24 hours ago"}, AgoCase{86400, "1 days ago"},
                                           AgoCase{4 * 86400 - 1, "4 days ago"},
                                           AgoCase{5 * 86400, "2024-02-24"},
                                           AgoCase{60 * 86400, "2023-12-31"}));

TEST_F(GeneralUtils, ASpanInWordsWritesOnlyItsNonZeroParts) {
  // A zero part vanishes together with its space: 86400 + 300 s has no hours and gives "1d 5m".
  // Zero and negative spans give an empty text.
  const std::pair<int64_t, const char*> cases[] = {{3 * 3600, "3h"},
                                                   {86400 + 5 * 60, "1d 5m"},
                                                   {2 * 86400 + 3 * 3600 + 4 * 60 + 5, "2d 3h 4m 5s"},
                                                   {59, "59s"},
                                                   {0, ""},
                                                   {-90, ""}};
  for (auto [seconds, text] : cases)
    EXPECT_EQ(Utils::GetStringFromTimeSpan(seconds * kSecond), text) << seconds;
  // Half a second is 5,000,000 ticks, which is cut to zero whole seconds and not rounded up.
  EXPECT_EQ(Utils::GetStringFromTimeSpan(kSecond / 2), "") << "under a second";
}

// --- text parsing ----------------------------------------------------------------------------

TEST(Utils, VectorsParseFromBracketedTextOrGiveZero) {
  const std::pair<const char*, ls::Vec3> v3[] = {{"(1,2,3)", {1, 2, 3}},
                                                 {"(1.5, -2,3e2)", {1.5f, -2, 300}},
                                                 {"(1,2,3,4)", {1, 2, 3}},
                                                 {"[7,8,9]", {7, 8, 9}},
                                                 {"(1,2)", {}},
                                                 {"", {}},
                                                 {"(", {}},
                                                 {"(1,x,3)", {}},
                                                 {"(1,,3)", {}},
                                                 {"(1,2,3", {}} /* the 3 is cut with the bracket */,
                                                 {"(nan,1,2)", {}},
                                                 {"(1,inf,2)", {}},
                                                 {"(1,2,-infinity)", {}},
                                                 {"(1e39,1,2)", {}} /* beyond float */};
  for (auto [text, want] : v3) EXPECT_TRUE(near(Utils::parseVector3(text), want)) << '"' << text << '"';
  EXPECT_EQ(Utils::parseVector4("(1,2,3,4,5)"), (ls::Vec4{1, 2, 3, 4}));
  EXPECT_EQ(Utils::parseVector4("(1,2,3)"), (ls::Vec4{}));
  EXPECT_EQ(Utils::parseVector4("(1,2,3,NaN)"), (ls::Vec4{}));
}

// --- hierarchy, layers, templates ------------------------------------------------------------

TEST_F(GeneralUtils, HierarchyPathsLeaveOutTheTopmostAncestor) {
  ls::SceneObject& top = ls::createObject("Top");
  ls::SceneObject& panel = ls::createObject("Panel", &top);
  ls::SceneObject& button = ls::createObject("Button", &panel);
  // The path is built from the names between the topmost ancestor and the object, so Top is
  // missing here and its own path is empty.
  EXPECT_EQ(Utils::GetHierarchyPath(&button), "Panel=>Button");
  EXPECT_EQ(Utils::GetHierarchyPath(&panel), "Panel");
  EXPECT_EQ(Utils::GetHierarchyPath(&top), "");
  EXPECT_EQ(Utils::GetHierarchyPath(nullptr), "");
  Utils::HideChildrenInHierarchy(&top);
  EXPECT_EQ(panel.hideFlags(), ls::HideFlags::HideInHierarchy);
  EXPECT_EQ(button.hideFlags(), ls::HideFlags::None) << "direct children only";
  Utils::ExpandChildrenInHierarchy(&top);
  EXPECT_EQ(panel.hideFlags(), ls::HideFlags::None);
}

TEST_F(GeneralUtils, LayersAreSetByNameOrNumberOnTheObjectAndOptionallyBelowIt) {
  ls::SceneObject& top = ls::createObject("Top");
  ls::SceneObject& child = ls::createObject("Child", &top);
  ls::SceneObject& grandchild = ls::createObject("Grandchild", &child);
  // The return value is the layer number that was applied. With true it reaches all the way down,
  // here to the grandchild.
  EXPECT_EQ(Utils::SetLayer(&top, "UI", true), ls::layers::kUI);
  EXPECT_EQ(grandchild.layer(), ls::layers::kUI);
  // With false only the object itself changes, so the child keeps the UI layer from the call
  // before.
  EXPECT_EQ(Utils::SetLayer(&top, 0, false), 0);
  EXPECT_EQ(top.layer(), 0);
  EXPECT_EQ(child.layer(), ls::layers::kUI);
  ls::log::Capture log;
  // An unknown name gives -1 and leaves the child's layer alone, even though the call asked for
  // descendants as well.
  EXPECT_EQ(Utils::SetLayer(&top, "NoSuchLayer", true), -1);
  EXPECT_TRUE(log.contains("SetLayer: Sai ten layer: NoSuchLayer"));
  EXPECT_EQ(child.layer(), ls::layers::kUI);
}

TEST_F(GeneralUtils, TemplateCopiesGoUnderTheirParentAtUnitScale) {
  ls::SceneObject& parent = ls::createObject("Parent");
  // The offset parent makes world and local placement differ: keeping the world position (1, 2, 3)
  // means a local position of (-9, 2, 3).
  parent.setPosition({10, 0, 0});
  ls::SceneObject* kept = Utils::instantiateTemplate("Prefabs/Marker", &parent, false, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->parent(), &parent);
  EXPECT_TRUE(near(kept->position(), {1, 2, 3})) << "the world placement is kept";
  // The template itself has scale 2, as the parentless copy below shows, so this value was set by
  // the helper.
  EXPECT_EQ(kept->localScale(), ls::Vec3::one());
  ls::SceneObject* reset = Utils::instantiateTemplate("Prefabs/Marker", &parent, true, true);
  EXPECT_EQ(reset->localPosition(), ls::Vec3{});
  EXPECT_TRUE(near(reset->localRotation(), ls::Quat{}));
  ls::SceneObject* free = Utils::instantiateTemplate("Prefabs/Marker", nullptr, true, true);
  EXPECT_EQ(free->parent(), nullptr);
  EXPECT_EQ(free->localScale(), (ls::Vec3{2, 2, 2})) << "without a parent the copy is left as made";
  EXPECT_EQ(Utils::instantiateTemplate("Prefabs/Missing", &parent, true, true), nullptr);
}

// --- light maps ------------------------------------------------------------------------------

TEST_F(GeneralUtils, LightMapsGrowButNeverShrinkAndReloadEveryEntry) {
  loadScene("Floor");
  // Old names in both fields make any entry that the helper leaves untouched show up in the loop
  // below.
  ls::render_settings::setLightmaps(std::vector<ls::LightmapEntry>(5, {"Old", "OldDirection"}));
  Utils::SetLightMaps("Lightmaps/", 2);
  auto table = ls::render_settings::lightmaps();
  ASSERT_EQ(table.size(), 5u) << "two asked, five kept";
  // Entry 3 lies beyond the two asked for but is still reloaded, since the whole table is walked.
  // Entries 2 and 4 end up blank instead of keeping "Old".
  const char* want[] = {"Lightmaps/Lightmap-0_comp_light", "Lightmaps/Lightmap-1_comp_light", "",
                        "Lightmaps/Lightmap-3_comp_light", ""};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(table[i].color, want[i]) << i;
    EXPECT_EQ(table[i].direction, "") << i;
  }
  Utils::SetLightMaps("Lightmaps/", 7);
  EXPECT_EQ(ls::render_settings::lightmaps().size(), 7u);

  // The gray variant takes no count: it fills the table at its present size with one and the same
  // map.
  Utils::SetGrayLightMaps("Dusk");
  table = ls::render_settings::lightmaps();
  ASSERT_EQ(table.size(), 7u);
  for (const auto& e : table) EXPECT_EQ(e.color, "Lightmap/Gray/Dusk");

  const auto tex = ls::resources::load("Lightmaps/Lightmap-1_comp_light");
  // Shrinking the table to one entry first lets the three-element list show that this overload
  // grows it as well.
  ls::render_settings::setLightmaps(std::vector<ls::LightmapEntry>(1, {"Old", "OldDirection"}));
  Utils::SetLightMaps(std::vector<std::shared_ptr<ls::Resource>>{tex, nullptr, tex});
  table = ls::render_settings::lightmaps();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].color, "Lightmaps/Lightmap-1_comp_light");
  EXPECT_EQ(table[0].direction, "");
  EXPECT_EQ(table[1].color, "");
  Utils::SetLightMaps(std::vector<std::shared_ptr<ls::Resource>>{});
  EXPECT_EQ(ls::render_settings::lightmaps().size(), 3u) << "an empty list changes nothing";
}

// --- cameras and navigation ------------------------------------------------------------------

TEST_F(GeneralUtils, ViewPositionsAreOnACanvasOf1920By1080CentredAtZero) {
  loadScene("Floor");
  ls::screen::setDeviceSize(1280, 720);
  ls::Camera* eye = ls::findObject("Eye")->getComponent<ls::Camera>();
  const ls::Vec3 ahead = Utils::GetViewPosition({0, 0, 10}, eye);
  EXPECT_TRUE(near(ahead, {0, 0, 10}, 1e-3f));
  // The expected value starts from the camera's own projection. The canvas is 1.5 times the 1280
  // by 720 device, so x and y are scaled by 1.5 and shifted by half of 1920 and 1080, while the
  // depth passes through unchanged.
  const ls::Vec3 s = eye->worldToScreenPoint({2, 1, 10});
  EXPECT_TRUE(
      near(Utils::GetViewPosition({2, 1, 10}, "Eye"), {s.x * 1.5f - 960, s.y * 1.5f - 540, s.z}, 1e-3f));
  EXPECT_EQ(Utils::GetViewPosition({2, 1, 10}, "Nobody"), ls::Vec3{});
  // The cast picks the overload that takes a camera instead of the one that takes a name; a null
  // camera and an unknown name both give zero.
  EXPECT_EQ(Utils::GetViewPosition({2, 1, 10}, static_cast<const ls::Camera*>(nullptr)), ls::Vec3{});
  EXPECT_EQ(Utils::ScreenToWorldPoint({1, 2, 3}, nullptr), ls::Vec3{});
  // (640, 360) is the middle of the device screen, so the point lies straight ahead at depth 5.
  EXPECT_TRUE(near(Utils::ScreenToWorldPoint({640, 360, 5}, eye), {0, 0, 5}, 1e-3f));
}

TEST_F(GeneralUtils, RandomPointsLandOnTheMeshOrFailAfterThirtyTries) {
  loadScene("Floor");
  // A start value other than zero makes the reset on failure visible at the end.
  ls::Vec3 p{9, 9, 9};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(Utils::RandomPoint({0, 0, 0}, 5, p));
    // The bound is wider than the search range of 5, so a point that is moved onto the mesh from
    // just outside the range still passes.
    EXPECT_LE(std::fabs(p.x), 10.f);
    EXPECT_NEAR(p.y, 0.f, 0.5f);
  }
  EXPECT_FALSE(Utils::RandomPoint({500, 0, 500}, 5, p));
  EXPECT_EQ(p, ls::Vec3{});
}

// --- enumerations ----------------------------------------------------------------------------

TEST_F(GeneralUtils, EnumerationsParseByNameIgnoringCaseAndPickAnyValue) {
  EXPECT_EQ(Utils::ParseEnum<Weather>("fOG"), Weather::Fog);
  EXPECT_THROW(Utils::ParseEnum<Weather>("Snow"), std::invalid_argument);
  EXPECT_EQ(Utils::max<Weather>(), Weather::Fog);
  EXPECT_EQ(Utils::EnumName(Weather::Sun), "Sun");
  // The value 1 has no entry, which gives an empty name and no exception, unlike parsing an
  // unknown name.
  EXPECT_EQ(Utils::EnumName(static_cast<Weather>(1)), "");
  std::set<Weather> seen;
  // With even odds, 60 picks miss one of the three values less than once in a billion runs.
  for (int i = 0; i < 60; ++i) seen.insert(Utils::getRandomEnumValue<Weather>());
  EXPECT_EQ(seen.size(), 3u);
  // The pick is the engine generator's index into the values in ascending order.
  ls::random::initState(42);
  // The upper end is exclusive, so k is 0, 1 or 2. Seeding again with the same number makes the
  // helper draw the same k, provided that it takes a single number from the generator with this
  // same range.
  const int k = ls::random::range(0, 3);
  ls::random::initState(42);
  const Weather ascending[] = {Weather::Sun, Weather::Rain, Weather::Fog};
  EXPECT_EQ(Utils::getRandomEnumValue<Weather>(), ascending[k]);
}

}  // namespace
}  // namespace longshot
