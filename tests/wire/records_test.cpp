// How the request and reply records read and write through the JSON mapper.
#include <gtest/gtest.h>

#include "ls/core/json_reader.hpp"
#include "ls/wire/records.hpp"

namespace {

using namespace longshot;
using ls::json::fromText;
using ls::json::toText;

TEST(Records, ABareRequestBaseRendersItsFourKeysWithDefaults) {
  // A null AccessToken is written out and not dropped, so all the keys are there even when nothing
  // has been set.
  EXPECT_EQ(toText(RequestBase{}), R"({"GID":0,"AccessToken":null,"GameVersion":)" +
                                       std::to_string(kGameVersion) + R"(,"ConfigVersion":0})");
}

TEST(Records, SaveDataRunnerRequestPutsInheritedKeysFirstAndCarriesTheReplayAsAString) {
  SaveDataRunnerRequest r;
  // The value is 2^53 + 1, which a double would round to 9007199254740992.
  r.GID = 9007199254740993;  // beyond a double's exact range: must stay an exact integer
  r.AccessToken = "tok";
  r.ConfigVersion = 3;
  // The replay is JSON inside a string, so its quotes must be escaped on writing and restored on
  // reading, not parsed as part of the request.
  r.data = R"({"frames":[]})";
  const std::string text = toText(r);
  EXPECT_EQ(text, R"({"GID":9007199254740993,"AccessToken":"tok","GameVersion":)" +
                      std::to_string(kGameVersion) + R"(,"ConfigVersion":3,"data":"{\"frames\":[]}"})");
  auto back = fromText<SaveDataRunnerRequest>(text);
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(back.record->GID, r.GID);
  EXPECT_EQ(back.record->data, r.data);
}

TEST(Records, RepliesSkipUndeclaredKeysWhateverTheirValue) {
  // The third text puts a nested ErrorCode of 3 before the real one. Skipping has to pass over the
  // whole value, or the inner key would set the record's code.
  for (const char* text : {R"({"ErrorCode":0,"data":"x"})", R"({"ErrorCode":0,"data":{"a":[1,{"b":null}]}})",
                           R"({"data":[[1],[2,{"ErrorCode":3}]],"ErrorCode":0})"}) {
    SCOPED_TRACE(text);
    auto r = fromText<ExDataBase>(text);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_TRUE(r.record.has_value());
    EXPECT_EQ(r.record->ErrorCode, ERROR_CODE::OK);
    EXPECT_FALSE(r.record->ErrorMessage.has_value());
  }
}

TEST(Records, MissingKeysKeepDefaultsAndNullIsNoRecord) {
  // An empty object still makes a record. A JSON null reads without error but makes none, so
  // callers must check record as well as ok().
  auto empty = fromText<ExDataBase>("{}");
  ASSERT_TRUE(empty.record.has_value());
  EXPECT_EQ(empty.record->ErrorCode, ERROR_CODE::OK);

  auto none = fromText<ExDataBase>("null");
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(none.record.has_value());

  auto reply = fromText<GetDataDataRunnerResponse>(R"({"ErrorMessage":"m","ErrorCode":1,"data":"{}"})");
  ASSERT_TRUE(reply.record.has_value());
  EXPECT_EQ(reply.record->ErrorCode, ERROR_CODE::DISPLAY_MESSAGE);
  EXPECT_EQ(reply.record->ErrorMessage, "m");
  EXPECT_EQ(reply.record->data, "{}");
}

TEST(Records, WrongTypesAndBadJsonAreErrorsNotRecords) {
  // 4294967296 is 2^32: cut to 32 bits it would be 0, which reads as OK, so a number out of range
  // must be refused and not narrowed.
  for (const char* text :
       {R"({"ErrorCode":"0"})", R"({"ErrorCode":4294967296})", R"({"ErrorMessage":5})", "[]", "{", ""}) {
    auto r = fromText<ExDataBase>(text);
    EXPECT_FALSE(r.ok()) << text;
    EXPECT_FALSE(r.record.has_value()) << text;
  }
}

TEST(Records, ReplyRendersCodeAsItsNumberAndDisplaySetsBoth) {
  GetDataDataRunnerResponse r;
  EXPECT_EQ(toText(r), R"({"ErrorMessage":null,"ErrorCode":0,"data":null})");
  SaveDataRunnerResponse s;
  // Display stores the message and also sets the code to 1, DISPLAY_MESSAGE.
  s.Display("SERVER_BUSY");
  EXPECT_EQ(toText(s), R"({"ErrorMessage":"SERVER_BUSY","ErrorCode":1})");
  // A code this client does not know still reads (and logs by number).
  auto unknown = fromText<ExDataBase>(R"({"ErrorCode":42})");
  // An unknown number is kept as it came, and ToString falls back to its digits where it has no
  // name.
  EXPECT_EQ(ToString(unknown.record->ErrorCode), "42");
  EXPECT_EQ(ToString(ERROR_CODE::UNKNOW_ERROR), "UNKNOW_ERROR");
}

TEST(Records, TheRunListsKeysAreItsMembersNamesInOrder) {
  ListRunsRequest q;
  q.PageSize = 30;
  q.BeforeID = 9;
  EXPECT_EQ(toText(q), R"({"GID":0,"AccessToken":null,"GameVersion":)" + std::to_string(kGameVersion) +
                           R"(,"ConfigVersion":0,"PageSize":30,"BeforeID":9})");
  GetRunRequest g;
  g.ID = 12;
  // Cutting at ConfigVersion leaves out the inherited keys before it and still shows that the
  // record's own key comes after them.
  EXPECT_EQ(toText(g).substr(toText(g).find("\"ConfigVersion\"")), R"("ConfigVersion":0,"ID":12})");
  ListRunsResponse r;
  // The values are given by position, so they depend on the member order ID, Time, FinishTick,
  // GameVersion, ConfigVersion, IsOwn. Reordering the members would change both this row and the
  // expected text.
  r.Runs.push_back({7, 638'000'000'000'000'000, 2500, 16, 2, true});
  r.HasMore = true;
  r.ServerTime = 5;
  const std::string text = toText(r);
  EXPECT_EQ(text, R"({"ErrorMessage":null,"ErrorCode":0,"Runs":[{"ID":7,"Time":638000000000000000,)"
                  R"("FinishTick":2500,"GameVersion":16,"ConfigVersion":2,"IsOwn":true}],"HasMore":true,)"
                  R"("ServerTime":5})");
  auto back = fromText<ListRunsResponse>(text);
  // ok() alone would also hold for a null reply, so the record is checked before it is read.
  ASSERT_TRUE(back.ok() && back.record);
  EXPECT_EQ(back.record->Runs, r.Runs);
  // A reply without runs (an error) reads as an empty page.
  auto failed = fromText<ListRunsResponse>(R"({"ErrorMessage":"x","ErrorCode":5})");
  ASSERT_TRUE(failed.ok() && failed.record);
  EXPECT_TRUE(failed.record->Runs.empty());
  EXPECT_FALSE(failed.record->HasMore);
}

TEST(Records, OlderEnvelopeKeys) {
  HTTPResponseBase r;
  // The status is written as its number, 6, and not as its name.
  r.Status = HTTP_STATUS_CODE::E_NEED_SYNC;
  EXPECT_EQ(toText(r), R"({"Status":6,"ErrorMsg":null})");
  EXPECT_EQ(toText(HTTPRequestBase{}), R"({"GID":0,"AccessToken":null})");
}

TEST(UserInfoTest, VersionStringsUseTruncatingDivision) {
  // The parts are hundreds, tens and units, and the first is not held to one digit: 1005 gives 10,
  // 0 and 5. Division truncates toward zero and remainders keep the sign, so -16 gives 0, -1 and
  // -6.
  const std::pair<int32_t, const char*> cases[] = {
      {16, "v.0.1.6"}, {123, "v.1.2.3"}, {0, "v.0.0.0"}, {1005, "v.10.0.5"}, {-16, "v.0.-1.-6"}};
  for (const auto& [v, s] : cases) EXPECT_EQ(UserInfo::GetGameVersionString(v), s);
}

TEST(UserInfoTest, GidFollowsTheAccountAndUpdateInfoOnlyCallsBack) {
  UserInfo info;
  // Without GamerData the GID is 0, so it can be read before there is an account.
  EXPECT_EQ(info.GID(), 0);
  int calls = 0;
  info.CallSyncObjectNetwork = [&] { ++calls; };
  // A null argument is accepted and must not trigger the callback.
  info.UpdateInfo(nullptr);
  EXPECT_EQ(calls, 0);
  UserInfo other;
  other.GamerData = UserInfo::Gamer{};
  other.GamerData->ID = 77;
  info.UpdateInfo(&other);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(info.GID(), 0);  // nothing is copied
  EXPECT_EQ(other.GID(), 77);
}

TEST(UserInfoTest, StartsOnTheLocalClockInTicksSinceYearOne) {
  const UserInfo info;
  // 2020-01-01 and 2200-01-01 in 100-ns ticks since 0001-01-01.
  EXPECT_GT(info.ServerTimeTick, 637'134'336'000'000'000);
  // Both bounds together would catch another epoch or unit: ticks counted from 1970, or
  // milliseconds, would fall far below the lower one.
  EXPECT_LT(info.ServerTimeTick, 693'937'152'000'000'000);
  // The clock is read again after construction, so it may show the same tick but not an earlier
  // one.
  EXPECT_LE(info.ServerTimeTick, LocalClockTicks());
}

TEST(UserInfoTest, WireFormLeavesOutCallbacksAndTheDerivedGid) {
  UserInfo info;
  // Construction fills this from the clock, so it is fixed here to make the expected text exact.
  info.ServerTimeTick = 5;
  EXPECT_EQ(toText(info), R"({"ServerTimeTick":5,"GamerData":null})");
  info.GamerData = UserInfo::Gamer{};
  // The GID comes from this ID, so writing it as well would put the same number in the text twice.
  info.GamerData->ID = 1;
  info.GamerData->Token = "t";
  EXPECT_EQ(toText(info),
            R"({"ServerTimeTick":5,"GamerData":{"ID":1,"Name":null,"DailyNote":null,"LifeTimeNote":null,)"
            R"("BanTime":0,"LastTimeLogin":0,"RegisterTime":0,"Token":"t"}})");
}

}  // namespace
