// The standard popups on the game's own templates: opened, answered (buttons and the back key)
// and closed.
#include <gtest/gtest.h>

#include <cmath>

#include "ls/core/log.hpp"
#include "ls/engine/scene.hpp"
#include "ls/sound/sound_manager.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/sound.hpp"
#include "ls/uikit/sprite.hpp"
#include "ui_test_support.hpp"

namespace longshot {
namespace {

using test::UiGameTest;

/// Clicks a popup's button through the pointer, as a player would.
void click(UiGameTest& t, const ls::SceneObject& button) {
  // Needs an open popup manager, because the button's world position is turned into pixels through
  // the popup camera. Press and release take one frame each at the same point.
  ls::Camera* cam = PopupManager::instance()->camPopup.get();
  const ls::Vec3 p = cam->worldToScreenPoint(button.position());
  t.input_->setPointer(true, {p.x, p.y});
  t.frame();
  t.input_->setPointer(false, {p.x, p.y});
  t.frame();
}

// The path is relative to the popup's own object, so the names in it must match the template.
ls::SceneObject& child(const ls::Component& popup, const char* path) {
  ls::SceneObject* o = popup.object().find(path);
  EXPECT_TRUE(o) << path;
  return *o;
}

TEST_F(UiGameTest, ConfirmationShowsItsTextAndRunsItsActionOnceOnOkOrBack) {
  PopupManager& m = openUi();
  // Shared by both popups below: the click brings it to 1 and the back key on the second popup to
  // 2, so a callback run twice would show.
  int ok = 0;
  ::testing::internal::CaptureStdout();
  PopupConfirm* p = PopupConfirm::Create(
      "Saved", [&] { ++ok; }, "");
  // The capture surrounds Create alone, and it must be ended before the other checks so that later
  // output is printed normally.
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("PopupConfirm : Saved"), std::string::npos);
  ASSERT_TRUE(p);
  EXPECT_EQ(PopupConfirm::instance.get(), p);
  EXPECT_EQ(text(p->lbMainNormal), "Saved");
  EXPECT_EQ(text(p->buttonOkLb), "OK");  // the localized "Popup_ButtonOKLb"
  EXPECT_TRUE(m.IsOnTop(p));
  click(*this, child(*p, "Card/ButtonOK"));
  EXPECT_EQ(ok, 1);
  EXPECT_FALSE(PopupConfirm::instance);
  EXPECT_FALSE(m.IsPopupMenuShowing());

  PopupConfirm::Create(
      "Again", [&] { ++ok; }, "Retry");
  EXPECT_EQ(text(PopupConfirm::instance->buttonOkLb), "Retry");  // shown as given, no lookup
  pressBack();
  EXPECT_EQ(ok, 2);
  EXPECT_FALSE(PopupConfirm::instance);
  // The popup leaves the stack and the instance at once, but its object remains a child until the
  // frame ends.
  frame();
  EXPECT_EQ(m.object().childCount(), 0u);
}

// The limit counts UTF-16 units while the label holds UTF-8 bytes, so the two lengths differ. With
// 498 letters and the smile there are 500 units in 502 bytes, and only the "b" is dropped. With
// 499 letters the smile would end at unit 501, so 499 bytes remain.
TEST_F(UiGameTest, ConfirmationTextsAreCutAt500Utf16Units) {
  openUi();
  const std::string smile = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  struct Case {
    std::string in;
    // Length of the expected text in bytes, not units: the last row has 3 units but 5 bytes.
    size_t shownBytes;
  };
  const Case cases[] = {
      {std::string(500, 'a'), 500},
      {std::string(501, 'a'), 500},
      {std::string(498, 'a') + smile + "b", 502},               // the pair fits whole
      {std::string(499, 'a') + smile, 499},                     // the pair would be cut: it goes whole
      {std::string(250, 'a') + std::string(300, '\xC3'), 500},  // bad bytes count one each
      {"\xC3\xA9t\xC3\xA9", 5},
  };
  for (const Case& c : cases) {
    PopupConfirm* p = PopupConfirm::Create(c.in, {}, "");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->lbMainNormal->text.size(), c.shownBytes) << c.in.size();
    // Cutting only shortens the end, so the label must equal the leading bytes of the input,
    // malformed ones included.
    EXPECT_EQ(p->lbMainNormal->text, c.in.substr(0, c.shownBytes));
  }
  PopupYesNo* q = PopupYesNo::Create(std::string(600, 'q'));
  EXPECT_EQ(q->lbMainNormal->text.size(), 500u);
}

TEST_F(UiGameTest, AnEmptyConfirmationClosesTheOpenOneAndShowsNothing) {
  PopupManager& m = openUi();
  PopupConfirm* first = PopupConfirm::Create("one", {}, "");
  PopupConfirm* second = PopupConfirm::Create("two", {}, "");
  EXPECT_NE(first, second);  // opening again replaces
  // Still readable here because no frame has run since the second Create: the first popup is
  // marked for destruction but exists until the frame ends.
  EXPECT_TRUE(first->object().destroyRequested());
  // The open popup is closed before the empty text is turned down, so a null result does not mean
  // that nothing changed.
  EXPECT_EQ(PopupConfirm::Create("", {}, ""), nullptr);
  EXPECT_FALSE(PopupConfirm::instance);
  frame();
  EXPECT_FALSE(m.IsPopupMenuShowing());
  EXPECT_EQ(PopupKetQua::Create(""), nullptr);
}

TEST_F(UiGameTest, QuestionButtonsTakeLocalizationKeysAndBackIsNo) {
  openUi();
  struct Case {
    const char* okKey;
    const char* cancelKey;
    const char* yes;
    const char* no;
  };
  const Case cases[] = {{"Retry", "CancelBtn", "TRY AGAIN", "Cancel"}, {"", "", "OK", "Cancel"}};
  for (const Case& c : cases) {
    PopupYesNo* q = PopupYesNo::Create("Leave the battle?", {}, {}, c.okKey, c.cancelKey);
    ASSERT_TRUE(q);
    EXPECT_EQ(text(q->lbMainNormal), "Leave the battle?");
    EXPECT_EQ(text(q->OkLabel), c.yes);
    EXPECT_EQ(text(q->CancelLabel), c.no);
  }
  int yes = 0, no = 0;
  PopupYesNo::Create(
      "Leave?", [&] { ++yes; }, [&] { ++no; });
  pressBack();
  EXPECT_EQ(no, 1);
  EXPECT_EQ(yes, 0);
  EXPECT_FALSE(PopupYesNo::instance);
  PopupYesNo* q = PopupYesNo::Create(
      "Leave?", [&] { ++yes; }, [&] { ++no; });
  click(*this, child(*q, "Card/ButtonOK"));
  EXPECT_EQ(yes, 1);
  EXPECT_FALSE(PopupYesNo::instance);
  q = PopupYesNo::Create(
      "Leave?", [&] { ++yes; }, [&] { ++no; });
  click(*this, child(*q, "Card/ButtonCancel"));
  EXPECT_EQ(no, 2);
  // An empty question still opens, with the template's texts.
  q = PopupYesNo::Create("");
  ASSERT_TRUE(q);
  EXPECT_EQ(text(q->lbMainNormal), "Are you sure?");
}

TEST_F(UiGameTest, TheResultLeadsBackToTheRoleSelectionByItsButtonAndByTheBackKey) {
  // Closing the result alone would leave the player in a battle that is over, with no button.
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "the back key" : "the button");
    PopupManager& m = openUi();
    int done = 0;
    PopupKetQua* r = PopupKetQua::Create(byKey ? "VICTORY" : "DEFEAT", [&] { ++done; });
    ASSERT_TRUE(r);
    EXPECT_EQ(text(r->mainText), byKey ? "VICTORY" : "DEFEAT");
    EXPECT_TRUE(m.IsOnTop(r));
    PopupKetQua::SetDetail("Your run is uploaded.");
    EXPECT_EQ(text(r->lbDetail), "Your run is uploaded.");
    if (byKey)
      pressBack();
    else
      click(*this, child(*r, "Card/ButtonOK"));
    frame();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(PopupKetQua::instance);
    EXPECT_EQ(ls::scenes::activeName(), "Splash");
    EXPECT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::SelectRoleScreen);
    PopupKetQua::SetDetail("nothing open: nothing happens");
  }
}

// Under the main text the result tells why and when, lights the stars it earned (or shows none)
// and draws the level's plan with the way taken: each area, a stroke between two places of the
// way, the start, the finish and the end's mark.
TEST_F(UiGameTest, TheResultsReportTellsWhyLightsItsStarsAndDrawsThePlan) {
  openUi();
  PopupKetQua* r = PopupKetQua::Create("VICTORY");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->starSprites.size(), 3u);
  ResultView view;
  view.cause = "Reached the finish in 0:54";
  view.note = "Three stars: the finish within 0:50";
  view.stars = 2;
  ResultView::Plan plan;
  plan.areas = {{{0, -100}, {40, 200}, ResultView::Plan::Kind::Ground},
                {{16, -140}, {4, 16}, ResultView::Plan::Kind::Bridge}};
  plan.route = {{0, -200}, {5, -150}, {16, -140}, {0, -30}};
  plan.start = {0, -200};
  plan.finish = {0, -27};
  plan.end = ls::Vec2{0, -30};
  view.plan = plan;
  PopupKetQua::ShowReport(view);
  EXPECT_EQ(text(r->lbCause), "Reached the finish in 0:54");
  EXPECT_TRUE(r->lbNote->object().activeSelf());
  EXPECT_TRUE(r->stars->activeSelf());
  int lit = 0;
  for (const auto& star : r->starSprites) lit += star->color.r > 0.7f;  // gold, not the dim blue
  EXPECT_EQ(lit, 2);
  ASSERT_TRUE(r->plan->activeSelf());
  int areas = 0, strokes = 0, marks = 0;
  for (const ls::SceneObject* c : r->plan->children()) {
    areas += c->name() == "Area";
    strokes += c->name() == "Way";
    marks += c->name() == "Start" || c->name() == "Finish" || c->name() == "End";
  }
  EXPECT_EQ(areas, 2);
  EXPECT_EQ(strokes, 3);
  EXPECT_EQ(marks, 3);
  // Every shape of the plan lies within its area.
  const float halfW = r->planArea->width / 2, halfH = r->planArea->height / 2;
  for (const ls::SceneObject* c : r->plan->children()) {
    const ls::Vec3 p = c->localPosition();
    EXPECT_LE(std::fabs(p.x), halfW) << c->name();
    EXPECT_LE(std::fabs(p.y), halfH) << c->name();
  }

  // A loss: no stars, no note, the main text red; the plan drawn anew, not added to.
  ResultView loss;
  loss.cause = "Shot by the sniper at 0:14";
  loss.victory = false;
  loss.plan = plan;
  loss.plan->mark = ResultView::Plan::Mark::Shot;
  PopupKetQua::ShowReport(loss);
  frame();
  EXPECT_FALSE(r->stars->activeSelf());
  EXPECT_FALSE(r->lbNote->object().activeSelf());
  EXPECT_GT(r->mainText->color.r, r->mainText->color.g + 0.3f);
  int drawn = 0;
  for (const ls::SceneObject* c : r->plan->children()) drawn += c->name() == "Area";
  EXPECT_EQ(drawn, 2);
  // Without a plan (a sniper's battle may have none), none shows.
  loss.plan.reset();
  PopupKetQua::ShowReport(loss);
  EXPECT_FALSE(r->plan->activeSelf());
}

TEST_F(UiGameTest, TheFailurePopupShowsItsButtonsInOneRowAndEachRunsItsActionAfterClosing) {
  struct Case {
    bool retry, offer;
    std::vector<const char*> shown;  // left to right
  } cases[] = {
      {false, false, {"ButtonBack"}},
      {true, false, {"ButtonBack", "ButtonRetry"}},
      {true, true, {"ButtonBack", "ButtonOffer", "ButtonRetry"}},
      {false, true, {"ButtonBack", "ButtonOffer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.retry) + std::to_string(c.offer));
    PopupManager& m = openUi();
    std::vector<std::string> ran;
    PopupNetworkError::Offer offer;
    if (c.offer)
      offer = {"PracticeRunBtn",
               [&] { ran.push_back(PopupNetworkError::instance ? "offer, open" : "offer"); }};
    PopupNetworkError* p =
        PopupNetworkError::Create("CONNECTION PROBLEM", "The game server cannot be reached.",
                                  c.retry ? std::function<void()>([&] {
                                    ran.push_back(PopupNetworkError::instance ? "retry, open" : "retry");
                                  })
                                          : nullptr,
                                  offer, [&] { ran.push_back("back"); });
    ASSERT_TRUE(p);
    EXPECT_TRUE(m.IsOnTop(p));
    EXPECT_EQ(text(p->lbTitle), "CONNECTION PROBLEM");
    EXPECT_EQ(text(p->lbMessage), "The game server cannot be reached.");
    EXPECT_EQ(text(p->lbBack), "BACK");
    std::vector<std::string> shown;
    std::vector<float> xs;
    for (const char* b : {"ButtonBack", "ButtonOffer", "ButtonRetry"})
      if (child(*p, (std::string("Card/") + b).c_str()).activeSelf()) {
        shown.emplace_back(b);
        xs.push_back(child(*p, (std::string("Card/") + b).c_str()).localPosition().x);
      }
    EXPECT_EQ(shown, std::vector<std::string>(c.shown.begin(), c.shown.end()));
    EXPECT_NEAR(xs.front() + xs.back(), 0.f, 1e-3f) << "the row is centred";
    if (c.offer) {
      EXPECT_EQ(text(p->lbOffer), "PRACTICE RUN");
    }
    // The rightmost button is clicked: the popup is gone before its action runs.
    click(*this, child(*p, (std::string("Card/") + c.shown.back()).c_str()));
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].find(", open"), std::string::npos) << ran[0];
    EXPECT_FALSE(PopupNetworkError::instance);
    EXPECT_FALSE(m.IsPopupMenuShowing());
  }
  // The back key is BACK.
  openUi();
  int back = 0, retry = 0;
  PopupNetworkError::Create(
      "T", "M", [&] { ++retry; }, {}, [&] { ++back; });
  pressBack();
  EXPECT_EQ(back, 1);
  EXPECT_EQ(retry, 0);
  EXPECT_FALSE(PopupNetworkError::instance);
}

TEST_F(UiGameTest, AFailurePopupCutsALongMessageBeforeItShowsOrLogsIt) {
  openUi();
  const std::string huge(1'000'000, 'x');
  ::testing::internal::CaptureStdout();
  PopupNetworkError* p = PopupNetworkError::Create("T", huge, nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(p);
  EXPECT_EQ(text(p->lbMessage).size(), PopupNetworkError::maxLength);
  EXPECT_LT(out.size(), 1000u);
  ::testing::internal::CaptureStdout();
  PopupConfirm::Create(huge, {}, "");
  EXPECT_LT(::testing::internal::GetCapturedStdout().size(), 1000u);
}

TEST_F(UiGameTest, ALoadingPopupWithACancelActionIsLeftByItsButtonOrTheBackKey) {
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "the back key" : "the button");
    PopupManager& m = openUi();
    PopupNetworkLoading::Create("Loading...", 999);
    ls::SceneObject& cancel = child(*PopupNetworkLoading::instance, "Card/ButtonCancel");
    EXPECT_FALSE(cancel.activeSelf()) << "no way out until one is given";
    int cancelled = 0;
    PopupNetworkLoading::SetCancel([&] { ++cancelled; });
    EXPECT_TRUE(cancel.activeSelf());
    EXPECT_EQ(text(PopupNetworkLoading::instance->lbCancel), "CANCEL");
    if (byKey)
      pressBack();
    else
      click(*this, cancel);
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(PopupNetworkLoading::instance);
    EXPECT_FALSE(m.IsPopupMenuShowing());
  }
}

TEST_F(UiGameTest, LoadingGivesWayToTheDisconnectedNoticeAfterItsTime) {
  PopupManager& m = openUi();
  PopupNetworkLoading::Create("Loading...", 30);
  ASSERT_TRUE(PopupNetworkLoading::instance);
  EXPECT_EQ(text(PopupNetworkLoading::instance->lbMessage), "Loading...");
  PopupKetQua* below = PopupKetQua::Create("VICTORY");
  // The replacement starts its own 30 seconds, so the frames below are counted from here.
  PopupNetworkLoading::Create("Saving...", 30);  // replaces the open one, above the result
  pressBack();                                   // swallowed: the result below is not asked
  EXPECT_TRUE(PopupNetworkLoading::instance);
  EXPECT_TRUE(PopupKetQua::instance.get() == below);
  frames(86, 1.f / 3);  // 29 s
  EXPECT_TRUE(PopupNetworkLoading::instance);
  EXPECT_FALSE(PopupConfirm::instance);
  // Brings the total to 90 steps of a third of a second, which is the full 30 seconds.
  frames(4, 1.f / 3);
  EXPECT_FALSE(PopupNetworkLoading::instance);
  ASSERT_TRUE(PopupConfirm::instance);
  EXPECT_EQ(text(PopupConfirm::instance->lbMainNormal), ls::ui::localization::get("NetworkDisconnected"));
  EXPECT_TRUE(m.IsOnTop(PopupConfirm::instance.get()));

  // Without a time limit it waits until closed.
  PopupNetworkLoading::Create("Waiting", 0);
  // 120 steps make 40 seconds, well past the limit used above.
  frames(120, 1.f / 3);
  EXPECT_TRUE(PopupNetworkLoading::instance);
  PopupNetworkLoading::DestroyPopup();
  EXPECT_FALSE(PopupNetworkLoading::instance);
}

// openUi is not called, so no manager exists. Loading then leaves no instance, while a result
// popup is still created in that situation.
TEST_F(UiGameTest, LoadingShowsNothingWithoutAPopupManager) {
  PopupNetworkLoading::Create("Loading...", 30);
  EXPECT_FALSE(PopupNetworkLoading::instance);
}

TEST_F(UiGameTest, NotificationLinesLiveTheirOwnTimeAndThePopupTheLastLines) {
  PopupManager& m = openUi();
  using C = PopupSystemNotify::NotifyColor;
  PopupSystemNotify* n = PopupSystemNotify::Create("First", C::White, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->object().parent(), &m.object());
  EXPECT_FALSE(m.IsPopupMenuShowing());                     // never in the stack
  // An unchanged 400 shows that the notification is not lifted by the depth sum that Add applies.
  EXPECT_EQ(n->getComponent<ls::ui::Panel>()->depth, 400);  // its template's own depth
  frames(6, 1.f / 3);                                       // 2 s
  // While a notification is open, Create returns the same popup and appends a line to it. The
  // second line's 4 seconds start here, at about 2 seconds, so it ends at about 6.
  EXPECT_EQ(PopupSystemNotify::Create("Second", C::Red, 4), n);
  PopupSystemNotify::Create("", C::Red, 4);  // no line
  auto lines = [&] { return n->container->object().childCount(); };
  frame();
  EXPECT_EQ(lines(), 2u);
  auto* second = n->container->object().child(1).getComponentInChildren<ls::ui::Label>();
  // The colour is written as markup around the text. The white line has no markup, and its second
  // effect colour differs too.
  EXPECT_EQ(second->text, "[ff0000]Second[-]");
  EXPECT_EQ(second->effectColor2, ls::Color::black());
  auto* first = n->container->object().child(0).getComponentInChildren<ls::ui::Label>();
  EXPECT_EQ(first->text, "First");
  EXPECT_EQ(first->effectColor2, (ls::Color{0.49f, 0.36f, 0.23f, 1.f}));
  frames(7, 1.f / 3);  // 4.3 s: the first line is gone, the popup stays for the second
  EXPECT_EQ(lines(), 1u);
  EXPECT_TRUE(PopupSystemNotify::instance);
  frames(6, 1.f / 3);  // 6.3 s: 4 s after the second
  EXPECT_FALSE(PopupSystemNotify::instance);
}

TEST_F(UiGameTest, TooltipSitsAtThePointerAndClosesAtTheNextPress) {
  PopupManager& m = openUi();
  PopupTooltip* t = PopupTooltip::Create("A tip", {960, 540, 0});
  ASSERT_TRUE(t);
  // Positions are measured from the centre of a 1920 by 1080 screen and then shifted by 45 left
  // and 5 down, so the centre pixel 960, 540 gives -45, -5. The z value is dropped.
  EXPECT_EQ(t->root->localPosition(), (ls::Vec3{-45, -5, 0}));
  EXPECT_EQ(text(t->mainText), "A tip");
  const auto* bubble = t->root->getComponent<ls::ui::Sprite>();
  ASSERT_TRUE(bubble);
  EXPECT_FLOAT_EQ(bubble->width, t->mainText->width + 48);  // fits the text with its margins
  EXPECT_FLOAT_EQ(bubble->height, t->mainText->height + 40);
  EXPECT_EQ(PopupTooltip::ToLocalPos({1920, 1080, 7}), (ls::Vec3{960 - 45, 540 - 5, 0}));
  // Room to the right edge: 960 + 45 = 1005; a wider line is narrowed to 1005 - 40.
  t->mainText->maxLineWidth = 1200;
  // Init can be repeated on an open tooltip and measures the room again. The limit of 1200 is
  // wider than the 965 available, so it is reduced.
  t->Init("A longer tip", {960, 540, 0});
  EXPECT_EQ(t->mainText->maxLineWidth, 965);

  PopupTooltip* again = PopupTooltip::Create("Another", {100, 100, 0});
  EXPECT_NE(again, t);
  EXPECT_EQ(m.listCurrentPopup.size(), 1u);
  // A frame without a press must leave the tooltip open. The press after it is far from the
  // bubble, so closing does not depend on hitting it.
  frame();
  EXPECT_TRUE(PopupTooltip::instance);
  input_->setPointer(true, {5, 5});
  frame();
  EXPECT_FALSE(PopupTooltip::instance);
  // Releases the pointer before the next tooltip opens, so that only the back key can be what
  // closes it.
  input_->setPointer(false, {5, 5});
  PopupTooltip::Create("Back closes it", {100, 100, 0});
  pressBack();
  EXPECT_FALSE(PopupTooltip::instance);
}

TEST_F(UiGameTest, APopupWithoutAManagerIsMadeButNotShown) {
  // Must exist before Create, since it is the call that logs the missing manager.
  ls::log::Capture cap;
  PopupKetQua* r = PopupKetQua::Create("VICTORY");
  ASSERT_TRUE(r);  // the battle can still read its result
  EXPECT_EQ(text(r->mainText), "VICTORY");
  EXPECT_TRUE(cap.contains("no popup manager"));
  // Works without a manager as well, and clears the instance at once with no frame in between.
  PopupKetQua::DestroyPopup();
  EXPECT_FALSE(PopupKetQua::instance);
}

TEST_F(UiGameTest, PopupsPlayTheirButtonSoundsThroughTheSoundManager) {
  // Keeps only clip names, in the order played, and ignores the two numbers passed along with the
  // clip.
  struct Heard : ls::ui::SoundSink {
    std::vector<std::string> names;
    void playOneShot(const std::shared_ptr<ls::Resource>& clip, float, float) override {
      names.push_back(clip->name());
    }
  };
  auto heard = std::make_shared<Heard>();
  // The sink is global state, so the last line of the test has to put an ordinary one back for the
  // tests that follow.
  ls::ui::sound::setSink(heard);
  openUi();
  PopupConfirm::Create("Nobody hears this", {}, "");  // no sound manager yet: silence
  pressBack();
  EXPECT_TRUE(heard->names.empty());
  ls::createObject("Sound").addComponent<SoundManager>();
  PopupConfirm::Create("Saved", {}, "");
  frames(4);  // past the one-shot player's repeat window
  pressBack();
  // One sound for opening and one for closing, in that order. The first popup adds nothing, as it
  // came and went before the sound manager was created.
  EXPECT_EQ(heard->names, (std::vector<std::string>{"Button_OpenOtherPopup", "Button_ClosePopup"}));
  ls::ui::sound::setSink(std::make_shared<ls::ui::AudioSourceSink>());
}

}  // namespace
}  // namespace longshot
