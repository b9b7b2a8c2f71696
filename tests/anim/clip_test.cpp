/*
 * Checks how clip descriptions turn into AnimationClip objects, how their tracks are sampled
 * between keys, and how clips arrive through resource files and templates. The parsing tests hand
 * text or a JSON value to the parser and read a ClipResult, which carries a clip or an error text.
 * The sampling test builds its clip directly, so it does not lean on the parser. The loading tests
 * set up a RuntimeFixture over the test data directory before they ask for a resource path.
 */
#include <gtest/gtest.h>

#include <string>

#include "ls/anim/anim.hpp"
#include "ls/anim/clip.hpp"
#include "ls/anim/player.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/resources.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace {

using ls::Quat;
using ls::Vec3;
using namespace ls::anim;

// A row pairs a bad description with a piece of the error text it must cause, so a refusal for the
// wrong reason fails too. Types are strict: the number 1 is not accepted for "loop", and a
// position with two numbers, or with a string among three, is refused.
TEST(ClipParsing, MalformedDescriptionsAreRefusedWithAReason) {
  struct Case {
    const char* text;
    const char* fragment;
  } cases[] = {
      {"[1, 2]", "JSON object"},
      {"{\"tracks\": 5}", "\"tracks\" must be an array"},
      {"{\"loop\": 1, \"tracks\": []}", "\"loop\""},
      {"{\"tracks\": [{\"property\": \"localSize\", \"keys\": [{\"t\": 0, \"value\": [0,0,0]}]}]}",
       "property"},
      {"{\"tracks\": [{\"property\": \"localPosition\", \"keys\": []}]}", "non-empty"},
      {"{\"tracks\": [{\"property\": \"localPosition\", \"keys\": [{\"t\": -1, \"value\": [0,0,0]}]}]}",
       ".t must"},
      {"{\"tracks\": [{\"property\": \"localPosition\", \"keys\": [{\"t\": 0, \"value\": [0,0]}]}]}",
       ".value"},
      {"{\"tracks\": [{\"property\": \"localPosition\", \"keys\": [{\"t\": 0, \"value\": [0,\"a\",0]}]}]}",
       ".value"},
      {"{\"length\": -2, \"tracks\": []}", "\"length\""},
      {"{\"tracks\": [", "invalid JSON"},
  };
  for (const Case& c : cases) {
    ClipResult r = parseClipText(c.text, "x");
    EXPECT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << c.text << " -> " << r.error;
  }
}

TEST(ClipParsing, TooManyKeysAreRefusedBeforeTheyAreRead) {
  ls::json::Json d = {{"tracks", ls::json::Json::array()}};
  ls::json::Json keys = ls::json::Json::array();
  // The <= builds one key more than kMaxKeysPerTrack, the smallest count that has to be refused.
  for (size_t i = 0; i <= kMaxKeysPerTrack; ++i) keys.push_back({{"t", 0}, {"value", {0, 0, 0}}});
  d["tracks"].push_back({{"property", "localPosition"}, {"keys", keys}});
  ClipResult r = parseClip(d, "x");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("too many keys"), std::string::npos);
}

TEST(ClipParsing, NameAndLengthDefaultToTheFileNameAndTheLastKey) {
  ClipResult r = parseClipText(
      R"({"tracks": [{"property": "localScale", "keys": [{"t": 0.5, "value": [1,1,1]}, {"t": 0, "value": [0,0,0]}]}]})",
      "Grow");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.clip->clipName(), "Grow");
  // The latest key, 0.5, is listed first in the text, so taking the length from the last array
  // entry would give 0.
  EXPECT_FLOAT_EQ(r.clip->length(), 0.5f);
  EXPECT_FALSE(r.clip->loop());
  // Keys given out of order are sorted.
  EXPECT_TRUE(ls::testing::near(r.clip->sampleVector(0, 0.25f), Vec3(0.5f, 0.5f, 0.5f)));
}

TEST(ClipSampling, PositionsAreLinearAndHeldOutsideTheKeysRotationsSlerp) {
  AnimationClip c("c", 2, false,
                  {{"", TrackProperty::LocalPosition, {{0.5f, {0, 0, 0}}, {1.5f, {10, 0, 0}}}},
                   {"", TrackProperty::LocalRotation, {{0, {0, 0, 0}}, {2, {0, 90, 0}}}}});
  struct Case {
    float t;
    float x;
  } cases[] = {{0, 0}, {0.5f, 0}, {0.75f, 2.5f}, {1.0f, 5}, {1.5f, 10}, {3, 10}};
  // At 0.75 the sample is a quarter of the way from 0.5 to 1.5, so x is 2.5. The times 0 and 3 lie
  // outside the keys and take the nearest key's value.
  for (const Case& k : cases) EXPECT_NEAR(c.sampleVector(0, k.t).x, k.x, 1e-4f) << k.t;
  EXPECT_TRUE(ls::testing::near(c.sampleRotation(1, 1.0f), Quat::euler(0, 45, 0)));
}

TEST(ClipLoading, ClipFilesLoadByResourcePathAndBrokenOnesLogOnce) {
  ls::testing::RuntimeFixture rt(LONGSHOT_TEST_DATA_DIR);
  auto wave = loadClip("Anim/Wave");
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->clipName(), "Wave");
  EXPECT_TRUE(wave->loop());
  EXPECT_EQ(wave->tracks().size(), 2u);
  EXPECT_EQ(loadClip("Anim/Wave"), wave) << "a second load comes from the cache";

  ls::log::Capture cap;
  EXPECT_FALSE(loadClip("Anim/Broken"));
  EXPECT_EQ(cap.count("Anim/Broken"), 1u);
  EXPECT_FALSE(loadClip("Anim/Missing"));
}

TEST(ClipLoading, TemplatesCarryClipsByPathAndInline) {
  ls::testing::RuntimeFixture rt(LONGSHOT_TEST_DATA_DIR);
  auto tpl = ls::resources::load<ls::Template>("Prefabs/Waver");
  ASSERT_TRUE(tpl);
  ls::SceneObject& w = ls::instantiate(tpl->root());
  auto* player = w.getComponent<AnimationPlayer>();
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->hasClip("Wave"));
  EXPECT_TRUE(player->hasClip("Rest"));
  rt->frame(0.02f);  // starts and plays the default clip at time 0
  EXPECT_TRUE(player->isPlaying("Wave"));
  // The first frame left the clip at time 0, so these five put it at 0.5 s, the moment whose pose
  // is checked below.
  rt->frames(5, 0.1f);
  EXPECT_NEAR(w.find("Arm")->localPosition().y, 2.f, 1e-4f);
  EXPECT_TRUE(ls::testing::near(w.find("Arm")->localRotation(), Quat::euler(0, 0, 45)));

  ls::log::Capture cap;
  EXPECT_FALSE(ls::resources::load<ls::Template>("Prefabs/BadInline"));
  EXPECT_TRUE(cap.contains("inline clip"));
}

}  // namespace
