// Localization table: lookup, fallbacks, merge and replace, CSV quoting, bad files, the shipped
// table.
#include <gtest/gtest.h>

#include "ls/core/log.hpp"
#include "ls/uikit/localization.hpp"
#include "ui_fixture.hpp"

namespace ls::test {
namespace {

namespace loc = ui::localization;

// The table and the current language are shared by the whole process, so they are cleared both
// before and after each test. Otherwise one test's languages would leak into the next.
class Localization : public ::testing::Test {
 protected:
  Localization() { loc::clear(); }
  ~Localization() override { loc::clear(); }
};

TEST_F(Localization, LooksUpTheCurrentLanguageAndFallsBack) {
  // The header names the languages after the key column. The second argument chooses between
  // merging (true) and replacing (false); after this load the first language is the current one.
  ASSERT_TRUE(loc::load("KEY,English,Vietnamese\nhello,Hello,Xin chào\nonly_en,Only,\n", false).ok);
  EXPECT_EQ(loc::language(), "English");
  EXPECT_EQ(loc::get("hello"), "Hello");
  EXPECT_TRUE(loc::setLanguage("Vietnamese"));
  EXPECT_EQ(loc::get("hello"), "Xin chào");
  EXPECT_EQ(loc::get("only_en"), "Only");     // empty cell: the first language
  EXPECT_EQ(loc::get("missing"), "missing");  // unknown key: the key
  EXPECT_FALSE(loc::setLanguage("Klingon"));
  // A refused setLanguage leaves the current language as it was.
  EXPECT_EQ(loc::language(), "Vietnamese");
}

TEST_F(Localization, MergeKeepsOldKeysAndOverwritesNewOnes) {
  ASSERT_TRUE(loc::load("KEY,English\na,A1\nb,B1\n", false).ok);
  ASSERT_TRUE(loc::load("KEY,English,French\nb,B2,B2fr\nc,C2,C2fr\n", true).ok);
  EXPECT_EQ(loc::get("a"), "A1");
  // The merge overwrites b but does not switch language, so the new English text is returned and
  // not the French one.
  EXPECT_EQ(loc::get("b"), "B2");
  EXPECT_EQ(loc::get("c"), "C2");
  EXPECT_EQ(loc::languages(), (std::vector<std::string>{"English", "French"}));
  ASSERT_TRUE(loc::setLanguage("French"));
  EXPECT_EQ(loc::get("a"), "A1");  // no French text: the first language
  EXPECT_EQ(loc::get("c"), "C2fr");
}

TEST_F(Localization, ReplaceDropsWhatWasThere) {
  ASSERT_TRUE(loc::load("KEY,English,French\na,A1,A1fr\n", false).ok);
  ASSERT_TRUE(loc::setLanguage("French"));
  ASSERT_TRUE(loc::load("KEY,English\nb,B\n", false).ok);
  EXPECT_EQ(loc::get("a"), "a");
  EXPECT_EQ(loc::get("b"), "B");
  // The selected language is missing from the new table, so the choice falls back to that table's
  // first language.
  EXPECT_EQ(loc::language(), "English");  // French is gone
}

TEST_F(Localization, QuotedFieldsEscapesAndLineEndings) {
  // The text starts with a UTF-8 byte order mark, which must not end up in the header's first
  // field, and its rows end in CR LF, neither of which may stay in a value.
  ASSERT_TRUE(loc::load("\xEF\xBB\xBFKEY,English\r\n"
                        "q,\"a, \"\"b\"\"\"\r\n"
                        "ml,\"two\nlines\"\r\n"
                        "esc,one\\ntwo\r\n"
                        "last,no newline",
                        false)
                  .ok);
  // Inside quotes a comma is plain text and a doubled quote stands for one quote.
  EXPECT_EQ(loc::get("q"), "a, \"b\"");
  // A line feed inside quotes belongs to the field and does not end the row.
  EXPECT_EQ(loc::get("ml"), "two\nlines");
  // The C++ literal "\\n" reaches the parser as a backslash and an n, and is turned into a real
  // line feed.
  EXPECT_EQ(loc::get("esc"), "one\ntwo");
  EXPECT_EQ(loc::get("last"), "no newline");
}

TEST_F(Localization, BadFilesChangeNothing) {
  ASSERT_TRUE(loc::load("KEY,English\na,A\n", false).ok);
  log::Capture capture;
  // KEY followed by 300 commas makes a header of 301 columns, which is refused for its width.
  const std::string tooWide = "KEY" + std::string(300, ',') + "\n";
  for (const std::string& bad :
       {std::string("KEY,English\nx,\"never closed\n"), std::string(""), std::string("KEY\n"), tooWide}) {
    auto r = loc::load(bad, false);
    EXPECT_FALSE(r.ok) << bad.substr(0, 40);
    EXPECT_FALSE(r.error.empty());
  }
  // The failed loads asked for replacement, yet the old table survives: a load may drop the old
  // contents only once the new text has proved good.
  EXPECT_EQ(loc::get("a"), "A");
  // One log message for each of the four bad texts.
  EXPECT_EQ(capture.count("localization:"), 4u);
}

TEST_F(UiTest, ShippedLocalizationTableHasTheKeysTheGameUses) {
  // This test uses UiTest, not the Localization fixture, so it has to clear the shared table
  // itself, here and at the end.
  loc::clear();
  ASSERT_TRUE(loc::loadResource("GoogleDrive/KxLocalization/Localization", true));
  for (const char* key : {"Popup_ButtonOKLb",
                          "CancelBtn",
                          "NetworkDisconnected",
                          "NETWORK_TIMEOUT",
                          "NETWORK_FAIL_UNKNOWN_DESC",
                          "Retry",
                          "CONFIG_VERSION_INVALID",
                          "client_upgrade_notify_desc",
                          "TOKEN_INVALID",
                          "on",
                          "off",
                          "ChatTimeMess1",
                          "ChatTimeMess2",
                          "ChatTimeMess3",
                          "ChatTimeMess4",
                          "TimeFormat_Ngay",
                          "TimeFormat_Gio",
                          "TimeFormat_Phut",
                          "TimeFormat_Giay",
                          "RUN_REJECTED"}) {
    EXPECT_TRUE(loc::has(key)) << key;
    // get returns the key itself when it finds no text, so a result equal to the key counts as a
    // failure too.
    EXPECT_NE(loc::get(key), key) << key;
  }
  EXPECT_EQ(loc::get("RUN_REJECTED"), "This run could not be accepted by the server.");
  EXPECT_FALSE(loc::loadResource("GoogleDrive/KxLocalization/Missing", true));
  // The failed load of the missing resource leaves the loaded table in place.
  EXPECT_TRUE(loc::has("Retry"));
  loc::clear();
}

}  // namespace
}  // namespace ls::test
