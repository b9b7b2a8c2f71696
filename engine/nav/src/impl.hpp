#pragma once
// Internals shared by the world and the agents: the Detour mesh, its query object and the
// filter every query uses (all areas, every polygon flagged walkable).
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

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
  /// The polygon nearest to `p` within the box of half-size `ext`, with the nearest point on it.
  dtPolyRef nearest(Vec3 p, Vec3 ext, Vec3& onMesh) const;
};

inline const float* fp(const Vec3& v) {
  return &v.x;
}
inline float* fp(Vec3& v) {
  return &v.x;
}

}  // namespace ls::nav
