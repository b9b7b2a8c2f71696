// Bake files: writing the current mesh, and reading one back only after every count, size and
// index in it has been checked (Detour itself trusts its tile data).
//
// Sections: byte helpers, Detour tile checks, files, NavWorld bake operations.
#include "ls/nav/bake.hpp"

#include <DetourNavMesh.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "impl.hpp"

namespace ls::nav {

// --- byte helpers ----------------------------------------------------------------------------

namespace {

// loadBake compares all eight bytes, the closing zero included, before it reads any other field.
constexpr char kMagic[8] = {'L', 'S', 'N', 'A', 'V', 'B', 'K', '\0'};

// FNV-1a: xor first, then multiply, with the wraparound of uint64_t as part of the method. bake()
// and loadBake must both hash the tile data alone, without the file header, or every file would be
// refused.
uint64_t fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// Writes the low n bytes of v, lowest first, so the header fields do not depend on the host's byte
// order: 0x0102 with n = 4 becomes 02 01 00 00. Higher bytes are dropped silently, so n must be
// wide enough for the value.
void putLE(uint8_t* out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i, v >>= 8) out[i] = static_cast<uint8_t>(v & 0xff);
}

// Walks from the last byte down so that the first one ends up lowest: 02 01 00 00 gives 0x0102. n
// may be at most 8.
uint64_t getLE(const uint8_t* in, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

// Rounds up to a multiple of 4, as Detour pads its sections: 5 becomes 8 & ~3 = 8, and 8 becomes
// 11 & ~3 = 8.
int64_t align4(int64_t n) {
  return (n + 3) & ~int64_t(3);
}

// Coordinates beyond this are refused: Detour's nearest-edge search squares distances and has
// no answer once they overflow, and floats there are too coarse for walking anyway.
constexpr float kMaxCoordinate = 1e6f;

// The test is written as a negated <= so that NaN fails too: every comparison with NaN is false.
bool finiteFloats(const float* f, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (!(std::fabs(f[i]) <= kMaxCoordinate)) return false;
  return true;
}

// --- Detour tile checks ----------------------------------------------------------------------

// Generous bounds on the counts of one tile, so that every size below fits in 64 bits with room.
constexpr int kMaxCount = 1 << 22;

/// Checks a single-tile Detour mesh (4-byte aligned) against what dtNavMesh::addTile and the
/// queries read from it without checking: the section sizes against the data length, every
/// vertex, neighbour, detail and tree index against its table. Returns the problem or "".
std::string checkTile(const uint8_t* data, size_t size) {
  // No header field may be read before the data is known to hold a whole header.
  if (size < sizeof(dtMeshHeader)) return "truncated mesh header";
  const auto& h = *reinterpret_cast<const dtMeshHeader*>(data);
  if (h.magic != DT_NAVMESH_MAGIC) return "not Detour mesh data";
  if (h.version != DT_NAVMESH_VERSION) return "Detour data version " + std::to_string(h.version);
  if (h.x != 0 || h.y != 0 || h.layer != 0) return "not a single tile";
  // The counts are bounded before they enter a multiplication or serve as a loop limit.
  for (int c : {h.polyCount, h.vertCount, h.maxLinkCount, h.detailMeshCount, h.detailVertCount,
                h.detailTriCount, h.bvNodeCount, h.offMeshConCount})
    if (c < 0 || c > kMaxCount) return "count out of range";
  if (h.polyCount < 1 || h.vertCount < 3 || h.vertCount > 0xffff)
    return "polygon or vertex count out of range";
  // Off-mesh connections would add a section and polygons without detail meshes, which the layout
  // and the loops below do not account for.
  if (h.offMeshConCount != 0) return "off-mesh connections";
  if (h.detailMeshCount != h.polyCount) return "detail mesh count differs from polygon count";
  // A binary tree over n leaves has 2n - 1 nodes and Detour reserves 2n. Zero nodes pass: Detour
  // then scans the polygons instead.
  if (h.maxLinkCount < 1 || h.bvNodeCount > 2 * h.polyCount) return "link or tree node count out of range";
  if (!finiteFloats(h.bmin, 3) || !finiteFloats(h.bmax, 3) || !std::isfinite(h.bvQuantFactor) ||
      !std::isfinite(h.walkableHeight) || !std::isfinite(h.walkableRadius) || !std::isfinite(h.walkableClimb))
    return "bounds not finite or out of range";
  for (int i = 0; i < 3; ++i)
    if (h.bmin[i] > h.bmax[i]) return "inverted bounds";

  // Section layout, in the order addTile reads it.
  const int64_t offVerts = align4(sizeof(dtMeshHeader));
  const int64_t offPolys = offVerts + align4(int64_t(sizeof(float)) * 3 * h.vertCount);
  const int64_t offLinks = offPolys + align4(int64_t(sizeof(dtPoly)) * h.polyCount);
  const int64_t offDetail = offLinks + align4(int64_t(sizeof(dtLink)) * h.maxLinkCount);
  const int64_t offDetailVerts = offDetail + align4(int64_t(sizeof(dtPolyDetail)) * h.detailMeshCount);
  const int64_t offDetailTris = offDetailVerts + align4(int64_t(sizeof(float)) * 3 * h.detailVertCount);
  const int64_t offTree = offDetailTris + align4(int64_t(4) * h.detailTriCount);
  const int64_t end = offTree + align4(int64_t(sizeof(dtBVNode)) * h.bvNodeCount);
  // Equality proves that every section lies inside the data, so the pointers below may be indexed
  // up to their counts.
  if (end != static_cast<int64_t>(size)) return "section sizes disagree with the data length";

  const auto* verts = reinterpret_cast<const float*>(data + offVerts);
  const auto* polys = reinterpret_cast<const dtPoly*>(data + offPolys);
  const auto* detail = reinterpret_cast<const dtPolyDetail*>(data + offDetail);
  const auto* detailVerts = reinterpret_cast<const float*>(data + offDetailVerts);
  const uint8_t* detailTris = data + offDetailTris;
  const auto* tree = reinterpret_cast<const dtBVNode*>(data + offTree);
  if (!finiteFloats(verts, int64_t(3) * h.vertCount) ||
      !finiteFloats(detailVerts, int64_t(3) * h.detailVertCount))
    return "vertex not finite or out of range";

  // Detour takes one link from the tile's pool for each edge shared with a polygon of the same
  // tile; the total is compared with the pool size after the loop.
  int64_t internalEdges = 0;
  for (int i = 0; i < h.polyCount; ++i) {
    const dtPoly& p = polys[i];
    const std::string at = "polygon " + std::to_string(i) + ": ";
    if (p.getType() != DT_POLYTYPE_GROUND) return at + "not a ground polygon";
    if (p.vertCount < 3 || p.vertCount > DT_VERTS_PER_POLYGON) return at + "vertex count out of range";
    for (int j = 0; j < p.vertCount; ++j) {
      if (p.verts[j] >= h.vertCount) return at + "vertex index out of range";
      // Neighbours are stored as index + 1. Zero is an edge without a neighbour, and DT_EXT_LINK
      // marks an edge towards another tile. With 10 polygons, 10 names polygon 9 and passes, while
      // 11 is refused.
      const unsigned short n = p.neis[j];
      if (n == 0 || (n & DT_EXT_LINK)) continue;
      if (n - 1 >= h.polyCount) return at + "neighbour index out of range";
      ++internalEdges;
    }
    // The sums are widened to 64 bits because a base near the unsigned maximum would otherwise
    // wrap to a small, valid-looking number.
    const dtPolyDetail& d = detail[i];
    if (int64_t(d.vertBase) + d.vertCount > h.detailVertCount ||
        int64_t(d.triBase) + d.triCount > h.detailTriCount)
      return at + "detail range out of range";
    // Flags of a triangle's three edges, two bits each.
    constexpr uint8_t kAnyBoundaryEdge =
        DT_DETAIL_EDGE_BOUNDARY | DT_DETAIL_EDGE_BOUNDARY << 2 | DT_DETAIL_EDGE_BOUNDARY << 4;
    bool outlined = false;
    for (unsigned t = 0; t < d.triCount; ++t) {
      // Each detail triangle takes four bytes: three corners and a byte of edge flags. Corners
      // below p.vertCount name the polygon's own vertices, the rest its detail vertices; with 5
      // and 2 of them, 0 to 6 are valid.
      const uint8_t* tri = detailTris + (int64_t(d.triBase) + t) * 4;
      for (int k = 0; k < 3; ++k)
        if (tri[k] >= p.vertCount + d.vertCount) return at + "detail triangle index out of range";
      outlined = outlined || (tri[3] & kAnyBoundaryEdge) != 0;
    }
    // The nearest point to a position off the polygon is sought along these outline edges.
    if (!outlined) return at + "no detail edge on its outline";
  }
  if (internalEdges > h.maxLinkCount) return "fewer links than polygon neighbours";
  for (int i = 0; i < h.bvNodeCount; ++i) {
    // A negative value is the number of nodes to skip when a subtree is missed. With 8 nodes, -8
    // passes and -9 is refused.
    const int n = tree[i].i;
    // Leaves name a polygon; inner nodes skip forward over their subtree.
    if (n >= h.polyCount || (n < 0 && (n < -h.bvNodeCount)))
      return "tree node " + std::to_string(i) + " out of range";
  }
  return {};
}

}  // namespace

// --- files -----------------------------------------------------------------------------------

std::filesystem::path bakePath(const std::filesystem::path& contentDir, std::string_view scene) {
  return contentDir / "scenes" / (std::string(scene) + ".nav.bin");
}

std::optional<std::vector<uint8_t>> readBakeFile(const std::filesystem::path& path, std::string& why) {
  // Cleared first, so that text left by an earlier call cannot be taken for the reason of this
  // one.
  why.clear();
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  // A directory or other non-file at this path is reported as unreadable, even if a size came back
  // for it.
  if (ec || !std::filesystem::is_regular_file(status)) {
    why = "unreadable";
    return std::nullopt;
  }
  // Compared before the buffer is allocated, so an oversized file costs no memory.
  if (size > kBakeHeaderSize + kMaxBakeData) {
    why = "corrupt: " + std::to_string(size) + " bytes is too large for a bake";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::ifstream in(path, std::ios::binary);
  // A file that shrank after its size was taken fails here rather than returning a partly filled
  // buffer. An empty file does come back, as zero bytes, and loadBake refuses it.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    why = "unreadable";
    return std::nullopt;
  }
  return bytes;
}

// --- NavWorld bake operations ----------------------------------------------------------------

std::vector<uint8_t> NavWorld::bake() const {
  // Layout: magic at 0, format version at 8, data length at 12, source hash at 16, data hash at
  // 24, tile data from kBakeHeaderSize. loadBake reads the same offsets, so the two must change
  // together. The result is empty when there is no mesh.
  std::vector<uint8_t> out;
  const dtNavMesh* mesh = impl_->mesh;
  const dtMeshTile* tile = mesh ? mesh->getTile(0) : nullptr;
  if (!tile || !tile->header || tile->dataSize <= 0) return out;
  const auto n = static_cast<size_t>(tile->dataSize);
  out.resize(kBakeHeaderSize + n);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  putLE(&out[8], kBakeFormatVersion, 4);
  putLE(&out[12], n, 4);
  putLE(&out[16], meshSource_, 8);
  putLE(&out[24], fnv1a(tile->data, n), 8);
  // Copied as it stands in the live mesh, links included; Detour builds the links anew when the
  // tile is added again.
  std::memcpy(&out[kBakeHeaderSize], tile->data, n);
  return out;
}

// Everything that can be checked is checked before clear(), so those refusals leave the current
// mesh in place; only a failing adopt() leaves the world without one. A refusal is returned but
// not stored in lastBuild_.
NavBuildReport NavWorld::loadBake(std::span<const uint8_t> bytes, uint64_t expectedSource,
                                  const NavBuildSettings& settings) {
  const auto t0 = std::chrono::steady_clock::now();
  NavBuildReport rep;
  auto refuse = [&rep](std::string why) {
    rep.error = std::move(why);
    return rep;
  };
  if (bytes.size() < kBakeHeaderSize) return refuse("corrupt: truncated header");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return refuse("corrupt: not a navigation bake");
  if (const auto v = getLE(&bytes[8], 4); v != kBakeFormatVersion)
    return refuse("format version " + std::to_string(v) + ", not " + std::to_string(kBakeFormatVersion));
  const uint64_t n = getLE(&bytes[12], 4);
  // The subtraction cannot wrap, since the size was compared with the header size above. A header
  // followed by 1000 bytes must state exactly 1000.
  if (n == 0 || n > kMaxBakeData || n != bytes.size() - kBakeHeaderSize)
    return refuse("corrupt: data length " + std::to_string(n) + " for a file of " +
                  std::to_string(bytes.size()) + " bytes");
  if (getLE(&bytes[16], 8) != expectedSource) return refuse("stale: made from other geometry or settings");
  const uint8_t* src = &bytes[kBakeHeaderSize];
  if (getLE(&bytes[24], 8) != fnv1a(src, n)) return refuse("corrupt: data hash mismatch");
  // These settings are stored without passing through build(), which would have validated them.
  if (std::string e = settings.validate(); !e.empty()) return refuse(e);

  // Checked in the buffer the mesh will own: dtAlloc's alignment suits Detour's structures.
  auto* data = static_cast<unsigned char*>(dtAlloc(static_cast<int>(n), DT_ALLOC_PERM));
  if (!data) return refuse("out of memory for the navigation mesh");
  std::memcpy(data, src, n);
  // A matching hash shows only that the bytes are those written, not that they form a usable mesh.
  if (std::string e = checkTile(data, n); !e.empty()) {
    dtFree(data);
    return refuse("corrupt: " + e);
  }
  // Read now, because from adopt() on the buffer belongs to the mesh, or is already freed if that
  // fails.
  const int polygons = reinterpret_cast<const dtMeshHeader*>(data)->polyCount;
  // adopt() overwrites the mesh and query pointers without freeing them, so the old pair must be
  // released first.
  clear();
  if (std::string e = impl_->adopt(data, static_cast<int>(n)); !e.empty()) return refuse(e);
  ++generation_;
  meshSource_ = expectedSource;
  settings_ = settings;
  rep.ok = true;
  rep.baked = true;
  rep.polygons = polygons;
  rep.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  lastBuild_ = rep;
  return rep;
}

}  // namespace ls::nav
