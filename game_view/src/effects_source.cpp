// Particles, trails and the round view's vignette as draw batches, and the game's attachment
// to the renderer.
#include <cmath>

#include "ls/anim/particles.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/render/debug_draw.hpp"

namespace ls::view {

namespace {
/// The vignette's square in the middle of the viewport with its mask, and solid bands on either
/// side, just in front of the near plane.
void addVignette(const Camera& camera, const ScreenVignette& v, render::DrawList& out) {
  auto mask = render::Texture::load(v.mask);
  const float aspect = camera.aspect() > 0 ? camera.aspect() : 1.f;
  const float side = std::max(0.f, v.size);
  const float hx = side * 0.5f / aspect, hy = side * 0.5f;  // half the square, viewport units
  const float z = camera.nearClipPlane * 1.01f;
  auto at = [&](float x, float y) { return camera.viewportToWorldPoint({x, y, z}); };
  auto rect = [&](const render::DrawBatch& state, float x0, float y0, float x1, float y1) {
    if (x1 <= x0 || y1 <= y0) return;
    const Vec3 corners[4] = {at(x0, y0), at(x0, y1), at(x1, y1), at(x1, y0)};
    out.quad(state, corners, {0, 0}, {1, 1}, v.color);
  };
  render::DrawBatch masked;
  masked.texture = mask;
  masked.depthTest = false;
  render::DrawBatch solid;
  solid.depthTest = false;
  const float x0 = 0.5f - hx, x1 = 0.5f + hx, y0 = 0.5f - hy, y1 = 0.5f + hy;
  if (mask) rect(masked, x0, y0, x1, y1);
  rect(solid, 0, 0, std::max(0.f, x0), 1);
  rect(solid, std::min(1.f, x1), 0, 1, 1);
  // A square smaller than the viewport's height leaves bands above and below it too.
  rect(solid, std::max(0.f, x0), 0, std::min(1.f, x1), y0);
  rect(solid, std::max(0.f, x0), y1, std::min(1.f, x1), 1);
}
}  // namespace

EffectsDrawSource::EffectsDrawSource() {
  // A soft round dot: particles read as puffs rather than squares.
  constexpr int n = 32;
  std::vector<uint8_t> px(n * n * 4, 255);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float dx = (float(x) + 0.5f) / n * 2 - 1, dy = (float(y) + 0.5f) / n * 2 - 1;
      const float a = std::clamp(1.f - std::sqrt(dx * dx + dy * dy), 0.f, 1.f);
      px[size_t(y * n + x) * 4 + 3] = uint8_t(std::lround(255 * a * a * (3 - 2 * a)));
    }
  dot_ = render::Texture::fromPixels(n, n, px.data(), px.size());
  dot_->repeat = false;
}

void EffectsDrawSource::collect(const Camera& camera, render::DrawList& out) {
  const SceneObject& co = camera.object();
  const Vec3 right = co.right(), up = co.up(), eye = co.position();

  render::DrawBatch particles;
  particles.texture = dot_;
  particles.blend = render::Blend::Alpha;
  for (anim::ParticleSystem* ps : findComponents<anim::ParticleSystem>()) {
    if (!ps->isActiveAndEnabled() || !ps->rendererEnabled ||
        !camera.cullingMask.contains(ps->object().layer()))
      continue;
    for (const anim::Particle& p : ps->particles()) {
      const Vec3 r = right * (p.size * 0.5f), u = up * (p.size * 0.5f);
      const Vec3 corners[4] = {p.position - r - u, p.position - r + u, p.position + r + u,
                               p.position + r - u};
      out.quad(particles, corners, {0, 0}, {1, 1}, p.color);
    }
  }

  render::DrawBatch ribbon;
  ribbon.blend = render::Blend::Alpha;
  for (anim::TrailRenderer* tr : findComponents<anim::TrailRenderer>()) {
    if (!tr->isActiveAndEnabled() || !camera.cullingMask.contains(tr->object().layer())) continue;
    std::vector<anim::TrailPoint> pts = tr->points();
    // The newest piece runs up to where the object is now.
    pts.push_back({tr->object().position(), 0, tr->startWidth, tr->startColor});
    if (pts.size() < 2) continue;
    render::DrawBatch& b = out.batch(ribbon);
    const auto base = uint32_t(b.vertices.size());
    // Units a pixel spans one unit away from a perspective camera.
    const float unitsPerPixel =
        camera.orthographic ? 0.f
                            : 2.f * std::tan(camera.fieldOfView * 0.5f * 0.01745329f) / std::max(1.f, camera.pixelHeight());
    for (size_t i = 0; i < pts.size(); ++i) {
      const Vec3 prev = pts[i == 0 ? 0 : i - 1].position, next = pts[i + 1 < pts.size() ? i + 1 : i].position;
      Vec3 side = cross(next - prev, eye - pts[i].position).normalized();
      if (side.sqrMagnitude() == 0) side = right;
      const float width =
          std::max(pts[i].width, tr->minPixelWidth * unitsPerPixel * distance(eye, pts[i].position));
      const Vec3 h = side * (width * 0.5f);
      const float v = float(i) / float(pts.size() - 1);
      b.vertices.push_back({pts[i].position - h, {0, v}, pts[i].color});
      b.vertices.push_back({pts[i].position + h, {1, v}, pts[i].color});
    }
    for (uint32_t i = 0; i + 1 < uint32_t(pts.size()); ++i) {
      const uint32_t a = base + i * 2;
      b.indices.insert(b.indices.end(), {a, a + 1, a + 3, a, a + 3, a + 2});
    }
  }

  if (const auto* v = co.getComponent<ScreenVignette>(); v && v->isActiveAndEnabled())
    addVignette(camera, *v, out);
}

Attachment::~Attachment() {
  if (renderer) {
    renderer->removeSource(ui.get());
    renderer->removeSource(effects.get());
  }
  if (debugProvider) render::debug::removeProvider(debugProvider);
}

std::unique_ptr<Attachment> attach(render::SceneRenderer& renderer) {
  auto a = std::make_unique<Attachment>();
  a->renderer = &renderer;
  a->effects = std::make_shared<EffectsDrawSource>();
  a->ui = std::make_shared<UiDrawSource>();
  // Effects belong to the world, UI on top of it: UI cameras draw after the world cameras
  // (higher depth), and within one camera the UI source comes last.
  renderer.addSource(a->effects);
  renderer.addSource(a->ui);
  a->debugProvider = render::debug::addProvider(addOverlayLines);
  return a;
}

}  // namespace ls::view
