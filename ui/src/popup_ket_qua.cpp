#include "ls/ui/popup_ket_qua.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ls/engine/scene.hpp"
#include "ls/ui/screen_manager.hpp"
#include "ls/uikit/layout.hpp"
#include "popup_open.hpp"
#include "sounds.hpp"

namespace longshot {

PopupKetQua* PopupKetQua::Create(std::string_view mainText, std::function<void()> actionOK) {
  if (detail::alive(instance)) DestroyPopup();
  // By now an open popup has been closed, so an empty text just closes it.
  if (mainText.empty()) return nullptr;
  PopupKetQua* p = detail::instantiatePopup<PopupKetQua>("PopupKetQua");
  if (!p) return nullptr;
  instance = p;
  p->actionOK = std::move(actionOK);
  // This mainText is the popup's label; the bare name is the text passed in.
  if (ls::ui::Label* l = p->mainText.get()) l->setText(mainText);
  detail::placePopup(*p);
  p->object().setLocalScale(ls::Vec3::one());
  return p;
}

void PopupKetQua::DestroyPopup() {
  PopupBase::DestroyPopup(instance.get());
  detail::closeObject(instance.get());
  instance.reset();
}

void PopupKetQua::SetDetail(std::string_view text) {
  if (PopupKetQua* p = detail::alive(instance))
    if (ls::ui::Label* l = p->lbDetail.get()) l->setText(text);
}

void PopupKetQua::close() {
  if (actionOK) actionOK();
  DestroyPopup();
  if (PlayDefaultOpenSound) detail::playPopupSound(detail::PopupSound::ClosePopup);
}

void PopupKetQua::ButtonOK() {
  close();
  ls::scenes::load("Splash");
  if (ScreenManager* m = ScreenManager::instance.get()) m->SetScreen(GameScreen::SelectRoleScreen);
}

}  // namespace longshot

// --- the report ------------------------------------------------------------------------------

namespace longshot {

namespace {
// The plan's colours: the level's ground muted under the runner's way, which stands out.
const ls::Color kGround{0.36f, 0.52f, 0.34f, 1};
const ls::Color kRaised{0.62f, 0.52f, 0.36f, 1};
const ls::Color kBridge{0.85f, 0.66f, 0.38f, 1};
const ls::Color kCover{0.2f, 0.24f, 0.3f, 1};
const ls::Color kRoute{1.f, 0.8f, 0.24f, 1};
const ls::Color kStart{1, 1, 1, 1};
const ls::Color kFinish{0.3f, 0.95f, 0.5f, 1};
const ls::Color kShot{0.95f, 0.25f, 0.25f, 1};
const ls::Color kOther{0.35f, 0.65f, 1.f, 1};
const ls::Color kVictory{1.f, 0.8f, 0.24f, 1};
const ls::Color kDefeat{0.95f, 0.36f, 0.34f, 1};
const ls::Color kStarLit{1.f, 0.8f, 0.24f, 1};
const ls::Color kStarDim{0.3f, 0.35f, 0.48f, 0.9f};

ls::ui::Sprite& shape(ls::SceneObject& parent, const char* name, const char* sprite, ls::Vec2 at, ls::Vec2 size,
                      float degrees, ls::Color color, int depth) {
  ls::SceneObject& o = ls::ui::addChild(parent, name);
  o.setLocalPosition({at.x, at.y, 0});
  o.setLocalRotation(ls::Quat::euler(0, 0, degrees));
  auto& s = o.addComponent<ls::ui::Sprite>();
  s.atlas = "Atlases/Round";
  s.spriteName = sprite;
  s.setSize(size.x, size.y);
  s.color = color;
  s.setDepth(depth);
  return s;
}
}  // namespace

void PopupKetQua::ShowReport(const ResultView& view) {
  PopupKetQua* p = detail::alive(instance);
  if (!p) return;
  if (ls::ui::Label* l = p->lbCause.get()) l->setText(view.cause);
  if (ls::ui::Label* l = p->lbNote.get()) {
    l->setText(view.note);
    l->object().setActive(!view.note.empty());
  }
  if (ls::ui::Label* l = p->mainText.get()) {
    const ls::Color tint = view.victory ? kVictory : kDefeat;
    l->color = ls::Color{tint.r, tint.g, tint.b, l->color.a};
  }
  if (ls::SceneObject* s = p->stars.get()) s->setActive(view.stars >= 0);
  for (size_t i = 0; i < p->starSprites.size(); ++i)
    if (ls::ui::Sprite* star = p->starSprites[i].get())
      star->color = static_cast<int>(i) < view.stars ? kStarLit : kStarDim;
  if (ls::SceneObject* plan = p->plan.get()) {
    plan->setActive(view.plan.has_value());
    if (view.plan) p->DrawPlan(*view.plan);
  }
}

void PopupKetQua::DrawPlan(const ResultView::Plan& data) {
  ls::SceneObject* holder = plan.get();
  const ls::ui::Sprite* area = planArea.get();
  if (!holder || !area) return;
  const std::vector<ls::SceneObject*> old = holder->children();
  for (ls::SceneObject* child : old)
    if (child != &area->object()) ls::destroy(*child);
  // The course runs from the start on the left to the finish on the right: world z becomes the
  // plan's x, world x its y (seen from above with the finish ahead, left is -x).
  float minX = data.start.x, maxX = minX, minZ = data.start.y, maxZ = minZ;
  auto grow = [&](ls::Vec2 c, ls::Vec2 half) {
    minX = std::min(minX, c.x - half.x), maxX = std::max(maxX, c.x + half.x);
    minZ = std::min(minZ, c.y - half.y), maxZ = std::max(maxZ, c.y + half.y);
  };
  for (const auto& a : data.areas) grow(a.center, a.size * 0.5f);
  grow(data.finish, {0, 0});
  const float pad = 24.f;
  const float w = area->width - 2 * pad, h = area->height - 2 * pad;
  const float scale = std::min(w / std::max(1.f, maxZ - minZ), h / std::max(1.f, maxX - minX));
  const ls::Vec2 mid{(minZ + maxZ) * 0.5f, (minX + maxX) * 0.5f};
  const int base = area->depth + 1;
  auto at = [&](ls::Vec2 world) { return ls::Vec2{(world.y - mid.x) * scale, -(world.x - mid.y) * scale}; };
  for (const auto& a : data.areas) {
    const ls::Color c = a.kind == ResultView::Plan::Kind::Raised   ? kRaised
                        : a.kind == ResultView::Plan::Kind::Bridge ? kBridge
                        : a.kind == ResultView::Plan::Kind::Cover  ? kCover
                                                                   : kGround;
    const int depth = base + (a.kind == ResultView::Plan::Kind::Cover ? 2 : a.kind == ResultView::Plan::Kind::Ground ? 0 : 1);
    shape(*holder, "Area", "White", at(a.center), {std::max(2.f, a.size.y * scale), std::max(2.f, a.size.x * scale)},
          0, c, depth);
  }
  // The way: a line of short strokes from one sample to the next.
  for (size_t i = 1; i < data.route.size(); ++i) {
    const ls::Vec2 a = at(data.route[i - 1]), b = at(data.route[i]);
    const ls::Vec2 d = b - a;
    const float len = d.magnitude();
    if (len < 0.5f) continue;
    const float degrees = std::atan2(d.y, d.x) * 57.29578f;
    shape(*holder, "Way", "White", (a + b) * 0.5f, {len + 5, 7}, degrees, kRoute, base + 4);
  }
  shape(*holder, "Start", "Circle", at(data.start), {22, 22}, 0, kStart, base + 5);
  shape(*holder, "Finish", "IconFlag", at(data.finish), {44, 44}, 0, kFinish, base + 5);
  if (data.other) shape(*holder, "Runner", "Circle", at(*data.other), {26, 26}, 0, kOther, base + 6);
  if (data.end) {
    using Mark = ResultView::Plan::Mark;
    const char* icon = data.mark == Mark::Finished ? "Circle" : data.mark == Mark::TimeUp ? "IconClock" : "IconClose";
    const ls::Color c = data.mark == Mark::Finished ? kFinish : data.mark == Mark::TimeUp ? kStart : kShot;
    const float side = data.mark == Mark::Finished ? 26.f : 48.f;
    shape(*holder, "End", icon, at(*data.end), {side, side}, 0, c, base + 7);
  }
}

}  // namespace longshot
