// Configuration records: version codes of download addresses, reward bundles and their sum,
// the dictionary merge, and the records' JSON keys.
#include <gtest/gtest.h>

#include "ls/app/config_manager.hpp"
#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"

namespace longshot {
namespace {

// The code is the run of digits that ends just before the last eight characters of the address. In
// the first case the digits after v are 12345678901; the tail takes 45678901 and leaves 123. An
// address with no digit at that place, or with a number too large for int32_t, gives no code at
// all rather than zero.
TEST(ConfigManagerTest, AVersionCodeIsTheNumberJustBeforeTheAddressTail) {
  struct Case {
    const char* url;
    std::optional<int32_t> code;
  } cases[] = {
      {"https://cdn/cfg_v12345678901", 123},
      {"https://cdn/cfg_v0123abcdefgh", 123},  // leading zeros are part of the number
      {"v7abcdefgh", 7},
      {"7abcdefgh", 7},                             // digits up to the start
      {"https://cdn/cfg_vabcdefgh", std::nullopt},  // no digit before the tail
      {"abcdefgh", std::nullopt},                   // nothing before the tail
      {"short", std::nullopt},                      // shorter than the tail
      {"v99999999999abcdefgh", std::nullopt},       // beyond 32 bits
  };
  ls::log::Capture log;
  for (const Case& c : cases) EXPECT_EQ(ConfigManager::ParseConfigVersionCode(c.url), c.code) << c.url;
  // The higher code wins whichever argument holds it.
  EXPECT_EQ(ConfigManager::GetConfigVersionCode("a_v5abcdefgh", "a_v7abcdefgh"), 7);
  EXPECT_EQ(ConfigManager::GetConfigVersionCode("a_v7abcdefgh", "a_v5abcdefgh"), 7);
  // One unreadable address leaves the pair without a code; the readable 7 is not used in its
  // place.
  EXPECT_EQ(ConfigManager::GetConfigVersionCode("a_v7abcdefgh", "short"), std::nullopt);
  EXPECT_EQ(ConfigManager::instance().ConfigsversionCode, 0);
  EXPECT_EQ(ConfigManager::supportLangues, std::vector<std::string>{"English"});
}

// Builds a bundle in the order given, names repeated or not, so that expected lists can be written
// inline. It relies on a new RewardConfig already holding an empty list to push into.
RewardConfig bundle(std::initializer_list<std::pair<const char*, int64_t>> rewards) {
  RewardConfig r;
  for (const auto& [name, quantity] : rewards) r.Rewards->push_back(Reward(name, quantity));
  return r;
}

// GEM stands in both bundles, so 2 + 3 = 5 stays at its place in the first one; Wood has no match
// there and goes to the end.
TEST(RewardConfigTest, TheSumKeepsTheFirstBundlesOrderAndFoldsMatchesOneForOne) {
  const RewardConfig a = bundle({{"GOLD", 10}, {"GEM", 2}});
  const RewardConfig b = bundle({{"GEM", 3}, {"Wood", 1}});
  const RewardConfig sum = RewardConfig::CongPhanThuong(a, b);
  EXPECT_EQ(*sum.Rewards, *bundle({{"GOLD", 10}, {"GEM", 5}, {"Wood", 1}}).Rewards);
  // A sum that added into the first bundle's own list would leave GEM at 5 here.
  EXPECT_EQ(*a.Rewards, *bundle({{"GOLD", 10}, {"GEM", 2}}).Rewards) << "inputs unchanged";
  EXPECT_EQ(*b.Rewards, *bundle({{"GEM", 3}, {"Wood", 1}}).Rewards);

  // A name twice in the first bundle takes the first and the second match in turn; case counts.
  const RewardConfig twice = RewardConfig::CongPhanThuong(bundle({{"GEM", 1}, {"GEM", 1}}),
                                                          bundle({{"GEM", 10}, {"gem", 5}, {"GEM", 20}}));
  // Each entry of the second bundle uses up one match: 1 + 10 = 11, then 1 + 20 = 21. The
  // lower-case gem matches neither, so it follows both although it stood between the two GEM
  // entries.
  EXPECT_EQ(*twice.Rewards, *bundle({{"GEM", 11}, {"GEM", 21}, {"gem", 5}}).Rewards);
}

// Three entries must fall out of the copy: a null one, one with an empty name and a default one.
// The quantity 4 does not save the entry whose name is empty.
TEST(RewardConfigTest, CloneKeepsOnlyNamedRewardsAndTreasuresHaveNoNegativeQuantity) {
  RewardConfig r = bundle({{"GOLD", 1}});
  r.CodeName = "chest";
  r.Rewards->push_back(std::nullopt);
  r.Rewards->push_back(Reward("", 4));
  r.Rewards->push_back(Reward());
  const RewardConfig c = r.Clone();
  EXPECT_EQ(*c.Rewards, *bundle({{"GOLD", 1}}).Rewards);
  // The bundle's own name is not carried over, so a clone is not a full copy.
  EXPECT_FALSE(c.CodeName);

  // An empty list and a missing list differ: the empty one passes, the missing one does not. A
  // single negative quantity is enough to fail a bundle.
  EXPECT_TRUE(RewardConfig().IsTreasureRewardConfig());
  EXPECT_FALSE(bundle({{"GOLD", 1}, {"GEM", -1}}).IsTreasureRewardConfig());
  RewardConfig none;
  none.Rewards.reset();
  EXPECT_FALSE(none.IsTreasureRewardConfig());
}

// With a shared key neither value wins: the caller gets no map, and must check for that before
// using the result.
TEST(DictionaryHelperTest, MergeHoldsBothOrFailsOnASharedKey) {
  const std::map<std::string, int> a{{"x", 1}}, b{{"y", 2}}, clash{{"x", 3}};
  EXPECT_EQ(DictionaryHelper::Merge(a, b), (std::map<std::string, int>{{"x", 1}, {"y", 2}}));
  ls::log::Capture log;
  EXPECT_EQ(DictionaryHelper::Merge(a, clash), std::nullopt);
  EXPECT_EQ(a.at("x"), 1);
}

// Members without a value are written as null, not left out, and reading passes over keys that the
// record does not know, such as extra.
TEST(ConfigRecordsTest, MembersAreTheirJsonKeysInDeclaredOrder) {
  Otherconfig o;
  o.androidUrl = "a";
  EXPECT_EQ(ls::json::toText(o),
            R"({"androidUrl":"a","iosUrl":null,"facebookUrl":null,"twitterUrl":null,"instagramUrl":null,)"
            R"("discordUrl":null,"AndroidConfigUrl":null})");
  auto r = ls::json::fromText<ResourcesConfigs>(R"({"CfgVersionCode":4,"CfgPath":"p","extra":[1]})");
  ASSERT_TRUE(r.ok() && r.record);
  EXPECT_EQ(r.record->CfgVersionCode, 4);
  EXPECT_EQ(r.record->CfgPath, "p");
  auto rc = ls::json::fromText<RewardConfig>(
      R"({"CodeName":"c","Rewards":[{"CodeName":"GOLD","Quantity":3},null]})");
  ASSERT_TRUE(rc.ok() && rc.record);
  ASSERT_EQ(rc.record->Rewards->size(), 2u);
  // A null in the array keeps its place as an empty entry, so the size is 2 and code that walks
  // Rewards has to check each entry. Clone is what drops them.
  EXPECT_FALSE((*rc.record->Rewards)[1]);
}

}  // namespace
}  // namespace longshot
