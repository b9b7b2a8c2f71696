// Baked navigation meshes: the input is the Detour tile data of a bake, wrapped in a sound
// header (so that the data hash lets it through to the tile checks). Whatever the checks
// accept is then queried as a game would query it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ls/nav/bake.hpp"
#include "ls/nav/world.hpp"

namespace {
uint64_t fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}
void putLE(uint8_t* out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i, v >>= 8) out[i] = static_cast<uint8_t>(v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bake(ls::nav::kBakeHeaderSize + size);
  std::memcpy(bake.data(), "LSNAVBK", 8);
  putLE(&bake[8], ls::nav::kBakeFormatVersion, 4);
  putLE(&bake[12], size, 4);
  putLE(&bake[16], 1, 8);
  putLE(&bake[24], fnv1a(data, size), 8);
  if (size) std::memcpy(&bake[ls::nav::kBakeHeaderSize], data, size);

  static ls::nav::NavWorld world;
  if (!world.loadBake(bake, 1, {}).ok) return 0;
  auto tris = world.debugTriangles();
  const ls::Vec3 a = tris.empty() ? ls::Vec3{} : tris.front();
  const ls::Vec3 b = tris.empty() ? ls::Vec3{} : tris.back();
  (void)world.samplePosition(a + ls::Vec3{0.1f, 0.5f, 0.1f}, 2.f);
  (void)world.randomPointNear(a, 5.f);
  (void)world.findPath(a, b, 2.f);
  world.clear();
  return 0;
}
