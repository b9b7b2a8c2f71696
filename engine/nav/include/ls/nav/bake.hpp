#pragma once
// Baked navigation meshes: a scene's Detour mesh stored beside the scene file, so that a scene
// load reads it in well under a millisecond instead of building it (tens of milliseconds), and
// before any creation hook runs. `longshot-navbake` writes them; the build target `navbake`
// regenerates every scene's bake.
//
// File scenes/<scene>.nav.bin, little-endian:
//
//   offset  size  field
//        0     8  magic "LSNAVBK" and a zero byte
//        8     4  format version (kBakeFormatVersion)
//       12     4  length of the Detour data in bytes (1..kMaxBakeData)
//       16     8  source: sourceHash() of the geometry and settings the mesh was built from
//       24     8  FNV-1a 64 hash of the Detour data (corruption check)
//       32     n  the Detour tile data (a single tile, as dtCreateNavMeshData lays it out)
//
// A bake whose source differs from the scene's current geometry is stale; one that fails any
// check is corrupt. Either is refused with one log line and the mesh is built instead.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ls::nav {

inline constexpr uint32_t kBakeFormatVersion = 1;
inline constexpr size_t kBakeHeaderSize = 32;
/// Largest Detour data a bake may hold: the level's is about 22 KB.
inline constexpr uint32_t kMaxBakeData = 32u << 20;

/// Where the bake of `scene` lives in a content folder.
std::filesystem::path bakePath(const std::filesystem::path& contentDir, std::string_view scene);

}  // namespace ls::nav
