#pragma once
// Internals shared by the world and the agents: the Detour mesh, its query object and the
// filter every query uses (all areas, every polygon flagged walkable).
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ls/engine/handle.hpp"
#include "ls/nav/agent.hpp"
#include "ls/nav/world.hpp"

namespace ls::nav {

/// Every built polygon carries this flag; the filter includes it.
inline constexpr unsigned short kWalkableFlag = 1;

struct NavWorld::Impl {
  dtNavMesh* mesh = nullptr;
  dtNavMeshQuery* query = nullptr;
  dtQueryFilter filter;
  std::vector<Ref<NavAgent>> agents;
  /// Bake files by path, when the runtime keeps its scene files.
  std::map<std::string, std::vector<uint8_t>> keptBakes;

  Impl() {
    filter.setIncludeFlags(kWalkableFlag);
    filter.setExcludeFlags(0);
  }
  void release() {
    if (query) dtFreeNavMeshQuery(query);
    if (mesh) dtFreeNavMesh(mesh);
    query = nullptr;
    mesh = nullptr;
  }
  /// Makes `data` (from dtAlloc; owned from here on, freed on failure) the single-tile mesh
  /// and opens a query on it. The caller has released the previous mesh. Returns an error text,
  /// empty on success.
  std::string adopt(unsigned char* data, int size);
  /// The polygon nearest to `p` within the box of half-size `ext`, with the nearest point on it.
  dtPolyRef nearest(Vec3 p, Vec3 ext, Vec3& onMesh) const;
};

/// The bytes of a bake file; nothing with an empty `why` when there is no such file, nothing
/// with the reason when it cannot be read or is too large to be one.
std::optional<std::vector<uint8_t>> readBakeFile(const std::filesystem::path& path, std::string& why);

inline const float* fp(const Vec3& v) {
  return &v.x;
}
inline float* fp(Vec3& v) {
  return &v.x;
}

}  // namespace ls::nav
