#pragma once
// ParticleSystem and TrailRenderer: headless simulations that keep what a renderer needs
// (particle positions, sizes and colours; trail points with widths and colours). Both run in
// the after-frame pass on scaled game time, so they see where objects ended up this frame.
//
// Sections: ParticleSystem, TrailRenderer.
#include <cstdint>
#include <optional>
#include <vector>

#include "ls/anim/clip.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/random.hpp"

namespace ls::anim {

// --- ParticleSystem --------------------------------------------------------------------------

struct Particle {
  Vec3 position;  // world space
  Vec3 velocity;  // units per second
  float age = 0;  // seconds
  float lifetime = 1;
  float size = 1;
  Color color;
};

/// Emits particles from its object's world position into a cone around its forward direction.
/// isPlaying() is true from play() until stop(); a non-looping system also stops by itself once
/// its duration has passed and its last particle has died.
class ParticleSystem : public Component {
 public:
  bool playOnAwake = true;
  bool looping = true;
  float duration = 5;       // seconds of emission per cycle
  float emissionRate = 10;  // particles per second
  int32_t burstCount = 0;   // particles emitted at once when playing starts
  int32_t maxParticles = 1000;
  float startLifetime = 1;  // seconds
  float startSpeed = 5;     // units per second
  float startSize = 1;
  Color startColor;
  std::optional<float> endSize;   // size at the end of life; none: constant
  std::optional<Color> endColor;  // colour at the end of life; none: constant
  float gravityModifier = 0;      // × (0, -9.81, 0)
  float coneAngle = 25;           // degrees from the forward direction
  uint32_t seed = 1;              // the same seed gives the same particles
  bool rendererEnabled = true;    // the renderer's on/off flag (simulation runs regardless)
  LS_FIELDS(ParticleSystem, playOnAwake, looping, duration, emissionRate, burstCount, maxParticles,
            startLifetime, startSpeed, startSize, startColor, endSize, endColor, gravityModifier, coneAngle,
            seed, rendererEnabled)

  /// Starts emitting (from the start of a cycle when stopped; a playing system is left alone).
  void play();
  /// Stops emitting; live particles finish their lives unless `clearParticles`.
  void stop(bool clearParticles = false);
  /// Removes every live particle.
  void clear();
  bool isPlaying() const { return live_.v.playing; }
  bool isEmitting() const { return live_.v.emitting; }
  /// Particles alive now.
  bool isAlive() const { return !live_.v.particles.empty(); }
  const std::vector<Particle>& particles() const { return live_.v.particles; }
  size_t particleCount() const { return live_.v.particles.size(); }
  /// Runs the simulation forward by `seconds` now (also done every after-frame pass).
  void simulate(float seconds);

  void onStart() override;
  void onAfterFrame() override;

 private:
  struct Live {
    std::vector<Particle> particles;
    bool playing = false;
    bool emitting = false;
    bool fresh = false;
    float cycleTime = 0;
    float emitDebt = 0;  // fractional particles owed by the emission rate
    // Each system draws from a generator of its own, seeded by `seed` when it first plays: an
    // effect repeats with its seed, and drawing effects never shifts the runtime's generator.
    random::Generator rng{0};
    bool seeded = false;
  };
  void emit(int count);
  detail::Fresh<Live> live_;
};

// --- TrailRenderer ---------------------------------------------------------------------------

struct TrailPoint {
  Vec3 position;  // world space
  float age = 0;  // seconds since the point was laid
  float width = 1;
  Color color;
};

/// Lays a point at its object's world position whenever the object has moved
/// `minVertexDistance` since the last one; points older than `time` seconds fall away. The
/// component's enabled flag is the renderer's: a disabled trail lays nothing.
class TrailRenderer : public Component {
 public:
  float time = 5;  // seconds a point lives
  float startWidth = 1;
  float endWidth = 0;
  Color startColor;
  Color endColor{1, 1, 1, 0};
  float minVertexDistance = 0.1f;
  bool emitting = true;
  int32_t maxPoints = 4096;
  /// However far off, the ribbon is drawn at least this many pixels wide (a shot's tracer seen
  /// from across the level); 0: its width in units alone.
  float minPixelWidth = 0;
  LS_FIELDS(TrailRenderer, time, startWidth, endWidth, startColor, endColor, minVertexDistance, emitting,
            maxPoints, minPixelWidth)

  void play() { emitting = true; }
  void stop() { emitting = false; }
  bool isPlaying() const { return emitting; }
  /// Forgets every point, so the trail starts again from where the object is.
  void clear() { live_.v.points.clear(); }
  size_t pointCount() const { return live_.v.points.size(); }
  /// Points from the oldest to the newest, with widths and colours by age.
  std::vector<TrailPoint> points() const;
  /// Ages the points by `seconds` and lays a new one if due (also done every after-frame pass).
  void simulate(float seconds);

  void onAfterFrame() override;

 private:
  struct Stored {
    Vec3 position;
    float age = 0;
  };
  struct Live {
    std::vector<Stored> points;
  };
  detail::Fresh<Live> live_;
};

}  // namespace ls::anim
