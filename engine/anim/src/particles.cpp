// ParticleSystem and TrailRenderer simulations.
#include "ls/anim/particles.hpp"

#include <algorithm>
#include <cmath>

#include "ls/engine/assert.hpp"
#include "ls/engine/runtime.hpp"

namespace ls::anim {

namespace {
// Advances particles and trail points once per after-frame pass. For particles, play opens an
// emission cycle with an optional burst, and simulate then ages, moves and removes the live ones
// before it emits new ones through emit. Emitting and playing are separate states, so a system can
// finish emitting while its last particles live on. Trails keep a list of aging positions, oldest
// first, which points() turns into widths and colours on request.
constexpr Vec3 kGravity{0, -9.81f, 0};
// Hard ceiling on live particles whatever a content file asks for.
constexpr int32_t kParticleCeiling = 100000;
constexpr int32_t kTrailCeiling = 100000;

Color lerpColor(const Color& a, const Color& b, float t) {
  return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t), lerp(a.a, b.a, t)};
}
}  // namespace

// --- ParticleSystem --------------------------------------------------------------------------

void ParticleSystem::play() {
  Live& l = live_.v;
  // A one-shot system that has finished emitting but still shows particles passes this test, so it
  // starts a new cycle and keeps the old particles.
  if (l.playing && l.emitting) return;
  l.playing = true;
  l.emitting = true;
  l.fresh = true;
  l.cycleTime = 0;
  l.emitDebt = 0;
  // Seeded once per run, so a later play continues the random sequence and does not repeat it.
  if (!l.seeded) {
    l.rng.seed(seed);
    l.seeded = true;
  }
  if (burstCount > 0) emit(burstCount);
}

// Without clearing, particles already alive keep moving until they expire, because onAfterFrame
// goes on simulating while the list is not empty.
void ParticleSystem::stop(bool clearParticles) {
  live_.v.playing = false;
  live_.v.emitting = false;
  if (clearParticles) clear();
}

void ParticleSystem::clear() {
  live_.v.particles.clear();
}

void ParticleSystem::emit(int count) {
  Live& l = live_.v;
  // Particles over the cap are dropped, not postponed. A negative maximum counts as 0.
  const int32_t cap = std::clamp(maxParticles, 0, kParticleCeiling);
  const SceneObject& o = object();
  const Vec3 origin = o.position();
  const Quat rot = o.rotation();
  // At 0 degrees particles leave along the local Z axis, at 90 they fill a half sphere and at 180
  // the whole sphere.
  const float maxAngle = std::clamp(coneAngle, 0.f, 180.f) * kDeg2Rad;
  for (int i = 0; i < count && static_cast<int32_t>(l.particles.size()) < cap; ++i) {
    // A direction inside the cone: uniform in azimuth, uniform in the cosine of the angle.
    const float cosA = 1.f - l.rng.value() * (1.f - std::cos(maxAngle));
    // Rounding could push the difference slightly below zero, and the square root would then give
    // NaN.
    const float sinA = std::sqrt(std::max(0.f, 1.f - cosA * cosA));
    const float az = l.rng.value() * 2.f * kPi;
    const Vec3 local{sinA * std::cos(az), sinA * std::sin(az), cosA};
    Particle p;
    // A world position: particles do not follow the object after they are emitted.
    p.position = origin;
    p.velocity = (rot * local) * startSpeed;
    // simulate divides by the lifetime, so it must stay above zero.
    p.lifetime = std::max(startLifetime, 1e-3f);
    p.size = startSize;
    p.color = startColor;
    l.particles.push_back(p);
  }
}

void ParticleSystem::simulate(float dt) {
  Live& l = live_.v;
  if (dt <= 0) return;
  const Vec3 g = kGravity * gravityModifier;
  for (Particle& p : l.particles) {
    p.age += dt;
    // Velocity changes before position, so the move already uses the new speed; swapping the two
    // lines changes the path.
    p.velocity += g * dt;
    p.position += p.velocity * dt;
    const float f = p.age / p.lifetime;
    p.size = endSize ? lerpUnclamped(startSize, *endSize, std::min(f, 1.f)) : startSize;
    p.color = endColor ? lerpColor(startColor, *endColor, f) : startColor;
  }
  // Done before emission, so expired particles make room under the cap in the same step.
  std::erase_if(l.particles, [](const Particle& p) { return p.age >= p.lifetime; });

  if (l.emitting) {
    float emitTime = dt;
    if (!looping) {
      // Only the part of the step inside the duration emits: with duration 1, cycle time 0.95 and
      // a step of 0.1, that is 0.05 seconds.
      emitTime = std::max(0.f, std::min(dt, duration - l.cycleTime));
    }
    l.cycleTime += dt;
    if (looping && duration > 0) l.cycleTime = std::fmod(l.cycleTime, duration);
    // Fractions carry over between steps. A rate of 25 with steps of 0.02 adds 0.5 each time,
    // which gives one particle every second step.
    l.emitDebt += std::max(0.f, emissionRate) * emitTime;
    const float whole = std::floor(l.emitDebt);
    // Bound the count before the conversion: a huge rate must not overflow it.
    const int n = static_cast<int>(std::min(whole, static_cast<float>(kParticleCeiling)));
    // The whole amount is taken off even when the count was capped, so no backlog builds up.
    l.emitDebt -= whole;
    emit(n);
    if (!looping && l.cycleTime >= duration) l.emitting = false;
  }
  // A one-shot system counts as playing until its last particle is gone.
  if (l.playing && !l.emitting && !looping && l.particles.empty()) l.playing = false;
}

void ParticleSystem::onStart() {
  if (playOnAwake) play();
}

void ParticleSystem::onAfterFrame() {
  // The first pass after play is skipped, so burst particles appear at their starting point before
  // they move.
  if (live_.v.fresh) {
    live_.v.fresh = false;
    return;
  }
  if (live_.v.particles.empty() && !live_.v.emitting) {
    if (live_.v.playing && !looping) live_.v.playing = false;
    return;
  }
  simulate(Time::deltaTime());
}

// --- TrailRenderer ---------------------------------------------------------------------------

void TrailRenderer::simulate(float dt) {
  auto& pts = live_.v.points;
  for (Stored& p : pts) p.age += std::max(dt, 0.f);
  const float life = std::max(time, 0.f);
  std::erase_if(pts, [&](const Stored& p) { return p.age > life; });
  if (!emitting) return;
  const Vec3 here = object().position();
  // Measured from the last stored point. An object at rest adds nothing until that point has aged
  // out.
  if (!pts.empty() && distance(pts.back().position, here) < minVertexDistance) return;
  const size_t cap = static_cast<size_t>(std::clamp(maxPoints, 1, kTrailCeiling));
  // Makes room for one more point. If the maximum drops from 10 to 4, 7 of 10 points go, oldest
  // first, and the new one makes 4.
  if (pts.size() >= cap) pts.erase(pts.begin(), pts.begin() + static_cast<ptrdiff_t>(pts.size() - cap + 1));
  pts.push_back({here, 0.f});
}

std::vector<TrailPoint> TrailRenderer::points() const {
  std::vector<TrailPoint> out;
  out.reserve(live_.v.points.size());
  // Avoids dividing by zero when the trail time is not positive.
  const float life = time > 0 ? time : 1.f;
  for (const Stored& s : live_.v.points) {
    const float f = s.age / life;
    out.push_back({s.position, s.age, lerpUnclamped(startWidth, endWidth, clamp01(f)),
                   lerpColor(startColor, endColor, f)});
  }
  return out;
}

void TrailRenderer::onAfterFrame() {
  simulate(Time::deltaTime());
}

}  // namespace ls::anim
