// Tweens: end values at the end of the duration, finish actions once, reverse play, replaced
// finish lists, curves and styles; play-tween triggers.
#include "ls/uikit/tween.hpp"
#include "ui_fixture.hpp"

namespace ls::test {
namespace {

using ui::TweenPosition;

// Steps tweens by hand with frame(dt) and checks the value, the finish count and the enabled state
// after each stretch. makeMove() builds a position tween on an object of its own, which runs as
// soon as frames pass unless a test disables it. Most steps are 0.25 s, which floats hold exactly,
// so a duration of 0.5 or 1 s is reached on a known frame. The last test starts its tween with a
// click instead.
class TweenTest : public UiTest {
 public:
  TweenPosition& makeMove(Vec3 from, Vec3 to, float duration = 1.f) {
    SceneObject& o = uiObject("Moving");
    auto& t = o.addComponent<TweenPosition>();
    t.from = from;
    t.to = to;
    t.duration = duration;
    return t;
  }
};

TEST_F(TweenTest, ReachesTheEndValueAtTheEndOfItsDurationAndFinishesOnce) {
  auto& t = makeMove({0, 0, 0}, {100, 0, 0});
  int finished = 0;
  t.onFinished.add([&] {
    ++finished;
    EXPECT_EQ(ui::Tween::current(), &t);
  });
  // Three steps make 0.75 s of the 1 s duration, so the end is not yet reached and nothing has
  // finished.
  for (int i = 0; i < 3; ++i) frame(0.25f);
  EXPECT_LT(t.object().localPosition().x, 100.f);
  EXPECT_EQ(finished, 0);
  frame(0.25f);
  EXPECT_EQ(t.object().localPosition(), (Vec3{100, 0, 0}));
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(t.enabled());
  // The tween disabled itself when it finished; further frames must not call the action again.
  for (int i = 0; i < 5; ++i) frame(0.25f);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(ui::Tween::current(), nullptr);
}

TEST_F(TweenTest, OddFrameTimesStillLandExactlyOnTheEnd) {
  auto& t = makeMove({0, 0, 0}, {1, 2, 3}, 0.5f);
  int finished = 0;
  t.onFinished.add([&] { ++finished; });
  // 40 frames of 1/60 s are about 0.67 s, past the 0.5 s duration. The comparison below is exact,
  // so the last step must be cut to the end value and not overshoot it.
  for (int i = 0; i < 40; ++i) frame(1.f / 60.f);
  EXPECT_EQ(t.object().localPosition(), (Vec3{1, 2, 3}));
  EXPECT_EQ(finished, 1);
}

TEST_F(TweenTest, PlaysBackwardsFromWhereItStands) {
  auto& t = makeMove({0, 0, 0}, {100, 0, 0});
  frame(0.25f);
  frame(0.25f);  // halfway
  EXPECT_NEAR(t.object().localPosition().x, 50.f, 1e-3f);
  int finished = 0;
  t.onFinished.add([&] { ++finished; });
  // Reversing keeps the progress: from 50 the next quarter second leads to 25, then to 0. Arriving
  // at the start value counts as finishing too.
  t.playReverse();
  frame(0.25f);
  EXPECT_NEAR(t.object().localPosition().x, 25.f, 1e-3f);
  frame(0.25f);
  EXPECT_EQ(t.object().localPosition(), (Vec3{0, 0, 0}));
  EXPECT_EQ(finished, 1);
}

TEST_F(TweenTest, FinishActionThatPlaysInReverseAndClearsRunsTheReturnOnce) {
  // The recoil pattern: out, then back once, then stop.
  auto& t = makeMove({0, 0, 0}, {10, 0, 0}, 0.5f);
  int outs = 0;
  t.onFinished.set([&] {
    ++outs;
    t.playReverse();
    // The action empties the very list that is calling it. With the list empty, the return trip
    // ends without another reversal, so outs stays at 1.
    t.onFinished.clear();
  });
  for (int i = 0; i < 2; ++i) frame(0.25f);
  EXPECT_EQ(outs, 1);
  EXPECT_EQ(t.object().localPosition().x, 10.f);
  // The way back takes two of these frames; the other two show that the object stays put.
  for (int i = 0; i < 4; ++i) frame(0.25f);
  EXPECT_EQ(t.object().localPosition().x, 0.f);
  EXPECT_FALSE(t.enabled());
  EXPECT_TRUE(t.onFinished.empty());
  EXPECT_EQ(outs, 1);
}

TEST_F(TweenTest, ResetToBeginningThenPlayForwardRestarts) {
  auto& t = makeMove({0, 0, 0}, {100, 0, 0}, 0.5f);
  for (int i = 0; i < 4; ++i) frame(0.25f);
  EXPECT_FALSE(t.enabled());
  // Finishing disabled the tween, so it is enabled again before the restart.
  t.setEnabled(true);
  t.resetToBeginning();
  t.to = {0, 50, 0};
  t.playForward();
  // The start value is already in place here, before a frame has passed.
  EXPECT_EQ(t.object().localPosition(), (Vec3{0, 0, 0}));
  frame(0.25f);
  frame(0.25f);
  EXPECT_EQ(t.object().localPosition(), (Vec3{0, 50, 0}));
}

TEST_F(TweenTest, WorldSpacePositionsMoveTheWorldPosition) {
  auto& t = makeMove({0, 0, 0}, {3, 0, 0}, 0.25f);
  t.worldSpace = true;
  frame(0.25f);
  frame(0.25f);
  EXPECT_TRUE(ls::testing::near(t.object().position(), {3, 0, 0}));
}

TEST_F(TweenTest, DelayHoldsTheStartValue) {
  auto& t = makeMove({5, 0, 0}, {10, 0, 0}, 0.5f);
  t.delay = 0.5f;
  frame(0.25f);
  EXPECT_EQ(t.object().localPosition().x, 5.f);
  // This frame uses up the 0.5 s delay. The next one is 0.25 s into a 0.5 s move, so x is 5 + 5 ×
  // 0.5 = 7.5.
  frame(0.25f);
  frame(0.25f);
  EXPECT_NEAR(t.object().localPosition().x, 7.5f, 1e-4f);
}

TEST_F(TweenTest, LoopAndPingPongNeverFinish) {
  auto& loop = makeMove({0, 0, 0}, {100, 0, 0}, 1.f);
  loop.style = ui::TweenStyle::Loop;
  auto& pp = uiObject("P").addComponent<ui::TweenScale>();
  pp.from = {1, 1, 1};
  pp.to = {3, 3, 3};
  pp.style = ui::TweenStyle::PingPong;
  int finished = 0;
  loop.onFinished.add([&] { ++finished; });
  pp.onFinished.add([&] { ++finished; });
  for (int i = 0; i < 5; ++i) frame(0.25f);  // 1.25 s in
  // 1.25 s wraps to 0.25 of the second round, hence 25. The scale has gone up for 1 s and back for
  // 0.25 s, hence 1 + 2 × 0.75 = 2.5.
  EXPECT_NEAR(loop.object().localPosition().x, 25.f, 1e-3f);
  EXPECT_NEAR(pp.object().localScale().x, 2.5f, 1e-3f);  // on its way back: 0.75 of the way
  EXPECT_EQ(pp.direction(), -1);
  EXPECT_EQ(finished, 0);
}

struct CurveCase {
  ui::TweenCurve curve;
  float t, expected;
};
class TweenCurves : public TweenTest, public ::testing::WithParamInterface<CurveCase> {};
TEST_P(TweenCurves, Evaluate) {
  auto& tw = makeMove({}, {});
  tw.curve = GetParam().curve;
  // Only the Custom cases read these keys: up to 1 at the middle and back to 0, so 0.25 gives 0.5
  // and the end gives 0.
  tw.curveKeys = {{0, 0}, {0.5f, 1}, {1, 0}};
  EXPECT_NEAR(tw.evaluate(GetParam().t), GetParam().expected, 1e-5f);
}
INSTANTIATE_TEST_SUITE_P(Cases, TweenCurves,
                         ::testing::Values(CurveCase{ui::TweenCurve::Linear, 0.3f, 0.3f},
                                           CurveCase{ui::TweenCurve::EaseIn, 0.5f, 0.25f},
                                           CurveCase{ui::TweenCurve::EaseOut, 0.5f, 0.75f},
                                           CurveCase{ui::TweenCurve::EaseInOut, 1.f, 1.f},
                                           CurveCase{ui::TweenCurve::Custom, 0.25f, 0.5f},
                                           CurveCase{ui::TweenCurve::Custom, 1.f, 0.f}));

TEST_F(TweenTest, AlphaAndRotationTweens) {
  SceneObject& o = uiObject("W", {}, &panel("P", 0).object());
  auto& w = o.addComponent<ui::Widget>();
  auto& a = o.addComponent<ui::TweenAlpha>();
  a.from = 1;
  a.to = 0;
  a.duration = 0.5f;
  auto& r = o.addComponent<ui::TweenRotation>();
  r.from = {0, 0, 0};
  r.to = {0, 0, 270};
  // Replaces the 0.5 s set above, so that both tweens are halfway at the same frame.
  a.duration = r.duration = 1.f;
  frame(0.25f);
  frame(0.25f);
  EXPECT_NEAR(w.alpha(), 0.5f, 1e-5f);
  // The angles are blended as plain numbers: half of 270 is 135. A turn along the shorter arc
  // would pass through 315 instead.
  EXPECT_NEAR(o.localEulerAngles().z, 135.f, 1e-2f);
  frame(0.25f);
  frame(0.25f);
  EXPECT_EQ(w.alpha(), 0.f);
  EXPECT_NEAR(o.localEulerAngles().z, 270.f, 1e-2f);
}

TEST_F(TweenTest, PlayTweenOnClickPlaysTheTargetsGroup) {
  ui::Panel& p = panel("P", 0);
  ui::Widget& button = hitBox("Button", p.object(), {}, 0);
  auto& target = makeMove({0, 0, 0}, {10, 0, 0}, 0.25f);
  // Both tweens start disabled, so only the click can set one going.
  target.setEnabled(false);
  auto& other = target.object().addComponent<TweenPosition>();
  // Same object, another group: the click must leave this one alone, since play keeps its default
  // group.
  other.tweenGroup = 1;
  other.setEnabled(false);
  auto& play = button.object().addComponent<ui::PlayTween>();
  play.tweenTarget = &target.object();
  frame();
  tap(px(0, 0));
  EXPECT_TRUE(target.enabled());
  EXPECT_FALSE(other.enabled());
  frame(0.25f);
  frame(0.25f);
  EXPECT_EQ(target.object().localPosition().x, 10.f);
}

}  // namespace
}  // namespace ls::test
