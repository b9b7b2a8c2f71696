// The scene renderer on OpenGL ES 3.0 (or desktop GL 3.3 core, same code).
//
// Sections: shaders, GL helpers, GPU caches (meshes, textures), offscreen buffer, frame
// (draw sources' batches, covers, layers kept as images, lighting, shadow map, sky, blobs,
// cameras and their mesh passes), SceneRenderer, read-back and PNG. Static geometry is merged by
// static_batch.cpp.
#include "ls/render/renderer.hpp"

#include <stb/stb_image_write.h>
#include "gl.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>
#include <unordered_map>

#include "ls/core/log.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/render/components.hpp"
#include "ls/render/debug_draw.hpp"
#include "static_batch.hpp"

namespace ls::render {

namespace {
/// GL takes offsets into the bound buffer as pointers.
const void* bufferOffset(size_t bytes) {
  return reinterpret_cast<const void*>(bytes);  // NOLINT(performance-no-int-to-ptr)
}
}  // namespace

// --- shaders ---------------------------------------------------------------------------------

namespace {

// The lit shaders come in variants (TEXTURE, UNLIT, SPECULAR, SHADOWS, LIGHTMAP, HAZE defined or
// not): a software rasterizer runs both sides of a branch, so a feature a draw does not use must
// not be in its program at all. What does not change across a triangle is worked out per vertex:
// the texture coordinates, and the light of surfaces without a highlight (sky and ground light,
// the bounce from the ground, the sun), which on the flat faces of a low-poly level is exactly
// what a per-pixel sum would give. Only the highlight, the shadow lookup and the haze are per
// pixel.
const char* const kLitVertex = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
uniform mat4 uMvp;
uniform mat4 uModel;
uniform mat3 uNormalMat;
uniform vec4 uTexST;
uniform vec4 uLmST;
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uAmbientSky;
uniform vec3 uAmbientGround;
uniform vec3 uFillDir;
invariant gl_Position;  // the depth pre-pass must land on exactly the same depths
out vec2 vUv;
#ifdef LIGHTMAP
out vec2 vLmUv;
#endif
#if defined(HAZE) || defined(SHADOWS) || defined(SPECULAR)
out vec3 vWorld;
#endif
#ifdef SPECULAR
out vec3 vNormal;
#elif !defined(UNLIT)
out vec3 vAmbient;  // sky, ground and bounce light
out vec3 vSun;      // the sun's light where nothing shadows it
#endif
#ifdef SHADOWS
// Where the point lies in each shadow cascade (texture space), pushed off its surface along
// the normal by a cascade's texel. Light space is an affine image of the world, so these
// interpolate exactly and the fragment shader need not transform anything.
uniform mat4 uShadowNear;
uniform mat4 uShadowFar;
uniform vec2 uShadowOffsets;
out vec3 vShadowNear;
out vec3 vShadowFar;
#endif
void main() {
  vec3 world = (uModel * vec4(aPos, 1.0)).xyz;
  vec3 n = normalize(uNormalMat * aNormal);
  vUv = aUv * uTexST.xy + uTexST.zw;
#ifdef LIGHTMAP
  vLmUv = aUv * uLmST.xy + uLmST.zw;
#endif
#if defined(HAZE) || defined(SHADOWS) || defined(SPECULAR)
  vWorld = world;
#endif
#ifdef SPECULAR
  vNormal = n;
#elif !defined(UNLIT)
  // Sky light from above, ground light from below, and light thrown back from the sunlit ground
  // onto sides turned away from the sun, which keeps backlit shapes from going flat.
  vAmbient = mix(uAmbientGround, uAmbientSky, n.y * 0.5 + 0.5) * (1.0 + 0.35 * max(dot(n, uFillDir), 0.0));
  vSun = uLightColor * max(dot(n, -uLightDir), 0.0);
#endif
#ifdef SHADOWS
  vShadowNear = (uShadowNear * vec4(world + n * uShadowOffsets.x, 1.0)).xyz;
  vShadowFar = (uShadowFar * vec4(world + n * uShadowOffsets.y, 1.0)).xyz;
#endif
  gl_Position = uMvp * vec4(aPos, 1.0);
}
)";

const char* const kLitFragment = R"(
in vec2 vUv;
uniform vec4 uColor;
uniform sampler2D uTex;
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uAmbientSky;
uniform vec3 uAmbientGround;
uniform vec3 uFillDir;
uniform vec2 uSpecular;
uniform vec3 uEye;
out vec4 fragColor;
#ifdef LIGHTMAP
uniform sampler2D uLightmap;
in vec2 vLmUv;
#endif
#if defined(HAZE) || defined(SHADOWS) || defined(SPECULAR)
in vec3 vWorld;
#endif
#ifdef SPECULAR
in vec3 vNormal;
#elif !defined(UNLIT)
in vec3 vAmbient;
in vec3 vSun;
#endif
#ifdef HAZE
uniform vec4 uHaze;
uniform vec2 uHazeRange;
#endif

#ifdef SHADOWS
uniform highp sampler2DShadow uShadowMap;
uniform float uShadowStrength;
uniform vec4 uShadowCascades;
in vec3 vShadowNear;
in vec3 vShadowFar;

// Fraction of sunlight reaching this point. The map holds two cascades side by side: the near
// one (left half) up to uShadowCascades.x from the eye, the far one (right half) beyond. Four
// filtered taps around the point, each blending four comparisons, fade an edge over about
// three texels; the taps stay inside their cascade's half. Outside the map counts as lit.
// textureLod: the map has one level, and derivatives are undefined inside the branch.
float sunlight() {
  bool near = distance(vWorld, uEye) < uShadowCascades.x;
  float lo = near ? 0.0 : 0.5;
  vec3 c = near ? vShadowNear : vShadowFar;
  if (c.x <= lo || c.y <= 0.0 || c.x >= lo + 0.5 || c.y >= 1.0 || c.z >= 1.0) return 1.0;
  vec2 t = uShadowCascades.zw;
  float x0 = max(c.x - t.x, lo + t.x), x1 = min(c.x + t.x, lo + 0.5 - t.x);
  return 0.25 * (textureLod(uShadowMap, vec3(x0, c.y - t.y, c.z), 0.0) + textureLod(uShadowMap, vec3(x1, c.y - t.y, c.z), 0.0) +
                 textureLod(uShadowMap, vec3(x0, c.y + t.y, c.z), 0.0) + textureLod(uShadowMap, vec3(x1, c.y + t.y, c.z), 0.0));
}
#endif

void main() {
#ifdef TEXTURE
  vec4 base = uColor * texture(uTex, vUv);
#else
  vec4 base = uColor;
#endif
  vec3 rgb = base.rgb;
#ifdef SPECULAR
  vec3 n = normalize(vNormal);
  float diffuse = max(dot(n, -uLightDir), 0.0);
  float lit = 1.0;
#ifdef SHADOWS
  if (diffuse > 0.0) lit = 1.0 - uShadowStrength * (1.0 - sunlight());
#endif
  vec3 ambient = mix(uAmbientGround, uAmbientSky, n.y * 0.5 + 0.5) * (1.0 + 0.35 * max(dot(n, uFillDir), 0.0));
  rgb = base.rgb * (ambient + uLightColor * (diffuse * lit));
  vec3 h = normalize(normalize(uEye - vWorld) - uLightDir);
  rgb += uLightColor * (uSpecular.x * pow(max(dot(n, h), 0.0), uSpecular.y) * lit);
#elif !defined(UNLIT)
  float lit = 1.0;
#ifdef SHADOWS
  if (vSun.r + vSun.g + vSun.b > 0.0) lit = 1.0 - uShadowStrength * (1.0 - sunlight());
#endif
  rgb = base.rgb * (vAmbient + vSun * lit);
#endif
#ifdef LIGHTMAP
  rgb *= texture(uLightmap, vLmUv).rgb;
#endif
#ifdef HAZE
  float f = clamp((distance(vWorld, uEye) - uHazeRange.x) * uHazeRange.y, 0.0, 1.0) * uHaze.w;
  rgb = mix(rgb, uHaze.rgb, f);
#endif
  fragColor = vec4(rgb, base.a);
}
)";

// Depth only: the shadow map from the sun, and the pre-pass that lets each pixel be shaded once.
const char* const kDepthVertex = R"(
layout(location = 0) in vec3 aPos;
uniform mat4 uMvp;
invariant gl_Position;
void main() {
  gl_Position = uMvp * vec4(aPos, 1.0);
}
)";

// Empty on purpose: depth is written by the fixed pipeline, and the two passes that use this
// program have either no colour attachment (the shadow map) or the colour mask off (the pre-pass).
const char* const kDepthFragment = R"(
void main() {
}
)";

// The sky: one triangle over the whole viewport; each pixel's colour from its view direction.
// The direction is worked out at the corners (points at one depth of the view lie on a plane,
// so it interpolates exactly); the colour comes from a table with two rows: the gradient by
// the direction's height, and the sun's glow and disc by the angle to the sun, laid out by
// sqrt((1 - cos) / 2) so that the small disc gets many texels.
const char* const kSkyVertex = R"(
layout(location = 0) in vec3 aPos;
uniform mat4 uInvViewProj;
uniform vec3 uEye;
out vec3 vDir;
void main() {
  vec4 p = uInvViewProj * vec4(aPos.xy, 0.0, 1.0);
  vDir = p.xyz / p.w - uEye;
  gl_Position = vec4(aPos.xy, 1.0, 1.0);
}
)";

const char* const kSkyFragment = R"(
in vec3 vDir;
uniform sampler2D uTable;
uniform vec3 uSunDir;
uniform vec3 uDisc;
out vec4 fragColor;
void main() {
  vec3 d = normalize(vDir);
  vec3 gradient = texture(uTable, vec2(d.y * 0.5 + 0.5, 0.25)).rgb;
  vec4 sun = texture(uTable, vec2(sqrt(max(0.0, 0.5 - 0.5 * dot(d, uSunDir))), 0.75));
  fragColor = vec4(mix(gradient + sun.rgb, uDisc, sun.a), 1.0);
}
)";

// For geometry already in world space: there is no model matrix, and the world x and y go on to
// the fragment shader for its clip test.
const char* const kFlatVertex = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
uniform mat4 uViewProj;
out vec2 vUv;
out vec4 vColor;
out vec2 vWorld;
void main() {
  vUv = aUv;
  vColor = aColor;
  vWorld = aPos.xy;
  gl_Position = uViewProj * vec4(aPos, 1.0);
}
)";

// Draw sources' batches, in variants: TEXTURE (else the vertex colour alone), CLIP (fragments
// outside the clip rectangle are dropped; used only where a scissor cannot do it, since a
// discard keeps a software rasterizer from its fast paths).
const char* const kFlatFragment = R"(
in vec2 vUv;
in vec4 vColor;
in vec2 vWorld;
uniform sampler2D uTex;
uniform vec4 uClip;
out vec4 fragColor;
void main() {
#ifdef CLIP
  if (vWorld.x < uClip.x || vWorld.y < uClip.y || vWorld.x > uClip.z || vWorld.y > uClip.w) discard;
#endif
#ifdef TEXTURE
  fragColor = vColor * texture(uTex, vUv);
#else
  fragColor = vColor;
#endif
}
)";

// --- GL helpers ------------------------------------------------------------------------------

GLuint compile(GLenum kind, const std::string& source, std::string& error) {
  // Returns the shader's name, or 0 with the reason in `error`. On success `error` is left as it
  // was, which matters because SceneRenderer::ok() judges by that string being empty.
  GLuint s = glCreateShader(kind);
  const char* src = source.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // A longer log is cut to 1023 characters and its terminating zero.
    char log[1024] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    error = std::string("shader compile failed: ") + log;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Builds a program from two stage sources and returns 0 with `error` set if either stage or the
// link fails, leaving no GL object behind. The same header goes before both stages, so a define
// such as SHADOWS switches the vertex outputs and the matching fragment inputs together.
GLuint link(const std::string& header, const char* vs, const char* fs, std::string& error) {
  GLuint v = compile(GL_VERTEX_SHADER, header + vs, error);
  if (!v) return 0;
  GLuint f = compile(GL_FRAGMENT_SHADER, header + fs, error);
  if (!f) {
    glDeleteShader(v);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // Deleting an attached shader only marks it. GL frees it along with the program, so nobody has
  // to keep these names.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    error = std::string("shader link failed: ") + log;
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

struct LitProgram {
  GLuint id = 0;
  bool tried = false;        // compiled (or failed to) already
  uint64_t cameraStamp = 0;  // the camera whose uniforms it holds
  GLint mvp, model, normalMat, color, tex, texST, lightmap, lmST, lightDir, lightColor, ambientSky,
      ambientGround, fillDir, specular, eye, haze, hazeRange, shadowMap, shadowNear, shadowFar, shadowOffsets,
      shadowStrength, shadowCascades;
  void locate() {
    auto at = [this](const char* name) { return glGetUniformLocation(id, name); };
    mvp = at("uMvp");
    model = at("uModel");
    normalMat = at("uNormalMat");
    color = at("uColor");
    tex = at("uTex");
    texST = at("uTexST");
    lightmap = at("uLightmap");
    lmST = at("uLmST");
    lightDir = at("uLightDir");
    lightColor = at("uLightColor");
    ambientSky = at("uAmbientSky");
    ambientGround = at("uAmbientGround");
    fillDir = at("uFillDir");
    specular = at("uSpecular");
    eye = at("uEye");
    haze = at("uHaze");
    hazeRange = at("uHazeRange");
    shadowMap = at("uShadowMap");
    shadowNear = at("uShadowNear");
    shadowFar = at("uShadowFar");
    shadowCascades = at("uShadowCascades");
    shadowOffsets = at("uShadowOffsets");
    shadowStrength = at("uShadowStrength");
  }
};

// Shared by the shadow cascades and the depth pre-pass. They differ only in the matrix passed as
// uMvp and in the GL state around the draws.
struct DepthProgram {
  GLuint id = 0;
  GLint mvp;
  void locate() { mvp = glGetUniformLocation(id, "uMvp"); }
};

struct SkyProgram {
  GLuint id = 0;
  GLint invViewProj, eye, table, sunDir, disc;
  void locate() {
    auto at = [this](const char* name) { return glGetUniformLocation(id, name); };
    invViewProj = at("uInvViewProj");
    eye = at("uEye");
    table = at("uTable");
    sunDir = at("uSunDir");
    disc = at("uDisc");
  }
};

/// The sky's table (see kSkyFragment): kSkyTableWidth texels a row, RGBA8.
constexpr int kSkyTableWidth = 1024;
constexpr float kSunDisc[3] = {1.f, 0.98f, 0.9f};

struct FlatProgram {
  GLuint id = 0;
  GLint viewProj, tex, clip;
  void locate() {
    viewProj = glGetUniformLocation(id, "uViewProj");
    tex = glGetUniformLocation(id, "uTex");
    clip = glGetUniformLocation(id, "uClip");
  }
};

// --- GPU caches ------------------------------------------------------------------------------

struct GpuMesh {
  // Weak, so that the cache does not keep a mesh alive. Once it has expired, collectGarbage() may
  // drop the entry.
  std::weak_ptr<const Mesh> source;
  // The mesh's version at the last upload; a different value in the mesh makes gpuMesh() upload
  // again.
  uint64_t version = 0;
  // A zero vao means that none of the three objects exists. They are created and deleted together.
  GLuint vao = 0, vbo = 0, ibo = 0;
};

struct GpuTexture {
  std::weak_ptr<const Texture> source;
  uint64_t version = 0;
  GLuint id = 0;
  bool mipmapped = false;
};

/// Bounding-sphere test against the six planes of a view-projection matrix.
struct Frustum {
  // Each plane's xyz is a normal pointing into the view and w its offset, so a point inside gives
  // a value of zero or more on all six.
  Vec4 planes[6];
  explicit Frustum(const Mat4& m) {
    // The matrix is stored as m[column][row], so a row is gathered across the four columns.
    auto row = [&](int r) { return Vec4{m.m[0][r], m.m[1][r], m.m[2][r], m.m[3][r]}; };
    const Vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    auto add = [](Vec4 a, Vec4 b, float s) {
      return Vec4{a.x + b.x * s, a.y + b.y * s, a.z + b.z * s, a.w + b.w * s};
    };
    // A clip-space point is inside when -w <= x <= w, which is w + x >= 0 and w - x >= 0. Written
    // with the matrix rows, these are r3 + r0 and r3 - r0; y and z follow in the same way.
    planes[0] = add(r3, r0, 1);
    planes[1] = add(r3, r0, -1);
    planes[2] = add(r3, r1, 1);
    planes[3] = add(r3, r1, -1);
    planes[4] = add(r3, r2, 1);
    planes[5] = add(r3, r2, -1);
    for (auto& p : planes) {
      const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
      // Unit normals turn the plane equation into a distance in world units, which visible() can
      // compare with a radius.
      if (len > 0) p = {p.x / len, p.y / len, p.z / len, p.w / len};
    }
  }
  // With a radius of 2, a centre 1.5 units outside a plane is kept and one 2.5 units outside is
  // dropped. The test errs towards drawing: a sphere beyond a corner of the view can pass all six
  // planes without being seen.
  bool visible(Vec3 c, float r) const {
    for (const auto& p : planes)
      if (p.x * c.x + p.y * c.y + p.z * c.z + p.w < -r) return false;
    // Reached when no single plane has the whole sphere on its outer side.
    return true;
  }
};

struct DrawItem {
  const MeshRenderer* renderer;
  const Mesh* mesh;
  GpuMesh* gpu;
  Mat4 world;
  const Material* material;
  Mesh::Submesh submesh;
  float distance;  // from the eye to the bounds' centre
  float nearest;   // from the eye to the world bounding box (0 inside it)
  int cull;        // 0 both faces, 1 front faces run clockwise on screen, 2 counter-clockwise
};

/// World bounding sphere of a renderer's mesh.
struct Bounds {
  Vec3 center;
  float radius = 0;
};

// The sphere around the local box, moved to the world. The box's half diagonal is multiplied by
// the largest axis scale, so uneven scaling cannot make it too small: a 2x2x2 box scaled by (1, 3,
// 1) has half diagonal 1.73 and gets radius 5.2.
Bounds worldBounds(const Mesh& mesh, const Mat4& world) {
  const Vec3 lc = (mesh.boundsMin + mesh.boundsMax) * 0.5f;
  const Vec3 half = (mesh.boundsMax - mesh.boundsMin) * 0.5f;
  // The first three columns are the images of the local axes, and their lengths are the scale
  // along each, whatever the rotation.
  const float sx = Vec3{world.m[0][0], world.m[0][1], world.m[0][2]}.magnitude();
  const float sy = Vec3{world.m[1][0], world.m[1][1], world.m[1][2]}.magnitude();
  const float sz = Vec3{world.m[2][0], world.m[2][1], world.m[2][2]}.magnitude();
  return {world.transformPoint(lc), half.magnitude() * std::max({sx, sy, sz})};
}

/// Distance from `p` to the world-space box around a mesh (0 inside it). Big flat pieces (the
/// ground, water under it) get their true nearness, which a bounding sphere hides: the sphere of
/// a wide field holds the eye.
float boxDistance(const Mesh& mesh, const Mat4& world, Vec3 p) {
  const Vec3 lc = (mesh.boundsMin + mesh.boundsMax) * 0.5f;
  const Vec3 half = (mesh.boundsMax - mesh.boundsMin) * 0.5f;
  const Vec3 c = world.transformPoint(lc);
  float d2 = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const float extent = std::fabs(world.m[0][axis]) * half.x + std::fabs(world.m[1][axis]) * half.y +
                         std::fabs(world.m[2][axis]) * half.z;
    const float pc = axis == 0 ? p.x - c.x : axis == 1 ? p.y - c.y : p.z - c.z;
    const float out = std::max(0.f, std::fabs(pc) - extent);
    d2 += out * out;
  }
  return std::sqrt(d2);
}

/// Sign of the linear part's determinant: negative for a mirrored placement.
float determinant3(const Mat4& m) {
  return m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[2][1] * m.m[1][2]) -
         m.m[1][0] * (m.m[0][1] * m.m[2][2] - m.m[2][1] * m.m[0][2]) +
         m.m[2][0] * (m.m[0][1] * m.m[1][2] - m.m[1][1] * m.m[0][2]);
}

/// The scene's light and sky for one frame.
struct Lighting {
  Vec3 lightDir;  // the direction light travels (unit)
  // Already multiplied by the light's intensity, so components may exceed 1.
  Color lightColor;
  Color ambientSky, ambientGround;
  ShadowMode shadows = ShadowMode::None;
  float shadowStrength = 0;
  float shadowDistance = 0;
  int shadowResolution = 0;
  bool sky = false;
  Color zenith, horizon, ground;
  float sunCos = 1;  // cosine of the sun disc's angular radius; 1 hides it
  // Distances from the eye where haze begins and is complete, and the share of haze colour it
  // reaches there (0..1).
  float hazeStart = 0, hazeEnd = 0, hazeMax = 0;
};

/// Shadow map texture size for a light's setting: a power of two within 256..4096.
int shadowMapSize(int asked) {
  // Doubles until the request is met: 1000 gives 1024, 1025 gives 2048, 100 stays at 256 and 9000
  // stops at 4096.
  int size = 256;
  while (size < asked && size < 4096) size *= 2;
  return size;
}

}  // namespace

// Pixel (0, 0) is the top left one in an image from readPixels(). Coordinates outside the image
// read as clear, which also covers an empty image, whose width and height fail the test for any x
// and y.
Color Image::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return Color::clear();
  const uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
  return Color::fromRgba8(p[0], p[1], p[2], p[3]);
}

// --- the renderer ----------------------------------------------------------------------------

struct SceneRenderer::Impl {
  std::string error;
  std::string shaderHeader;
  // Lit programs by variant (kShadows | kSpecular | ...), compiled on first use; variant 0 is
  // built at start so that a driver that cannot take the shader fails there.
  static constexpr int kShadows = 1, kSpecular = 2, kHaze = 4, kLightmap = 8, kUnlit = 16, kTexture = 32;
  LitProgram lits[64];
  LitProgram* lit = nullptr;  // the one in use
  uint64_t cameraStamp = 0;
  // Per-camera values the lit programs take when first used for that camera.
  Vec3 eye, fillDir;
  float haze = 0;
  // Flat programs by variant: kFlatTexture | kFlatClip.
  static constexpr int kFlatTexture = 1, kFlatClip = 2;
  FlatProgram flats[4];
  DepthProgram depth;
  SkyProgram skyProgram;
  GLuint white = 0;
  GLuint dynVao = 0, dynVbo = 0, dynIbo = 0;
  GLuint fbo = 0, colorRb = 0, depthRb = 0;
  // Drawing straight into the window's own buffer (framebuffer 0) instead of fbo.
  bool direct = false;
  GLuint target() const { return direct ? 0 : fbo; }
  int width = 0, height = 0;
  // Shadow map: a depth texture from the sun holding two cascades side by side (each
  // shadowSize square), and its framebuffer; `noShadow` is a 1x1 depth texture at the far
  // plane, bound whenever no map is drawn (a shadow sampler must always see a depth texture).
  GLuint shadowFbo = 0, shadowTex = 0, noShadow = 0;
  int shadowSize = 0;
  bool shadowValid = false;
  Mat4 shadowMats[2];
  float shadowSplit = 0;  // distance from the eye where the far cascade takes over
  float shadowNormalOffsets[2] = {0, 0};
  // What the far cascade was last drawn for (see drawShadowMap).
  struct FarCascade {
    const Camera* camera = nullptr;
    uint64_t frame = 0;
    Vec3 eye, forward, lightDir;
    float fov = 0, distance = 0;
    int size = 0;
    bool valid = false;
  } farCascade;
  std::shared_ptr<Texture> blob;
  bool finish = false;
  bool timePasses = false;
  Quality quality = Quality::High;
  std::chrono::steady_clock::time_point passStart;
  int drawsAtPassStart = 0;
  bool softwareRasterizer = false;
  FrameStats stats;
  StaticBatcher batcher;
  std::unordered_map<const Mesh*, GpuMesh> meshes;
  std::unordered_map<const Texture*, GpuTexture> textures;
  std::vector<std::shared_ptr<DrawSource>> sources;
  std::vector<DrawItem> opaque, transparent;
  uint64_t frames = 0;
  double time = 0;  // unscaled seconds, for scrolling textures
  Lighting light;
  std::vector<std::shared_ptr<Texture>> lightmaps;

  bool init();
  void destroy();
  void ensureTarget(int w, int h);
  void ensureShadowMap(int size);
  GpuMesh* gpuMesh(const std::shared_ptr<const Mesh>& mesh);
  GLuint gpuTexture(const std::shared_ptr<const Texture>& tex);
  /// How mipmapped textures are minified at the tier in use: between two levels (trilinear) at
  /// the high tier, else from the nearest level alone (bilinear: half the texel reads, and
  /// texture reads are most of what a lit pixel costs a software rasterizer).
  GLint mipFilter() const {
    return quality == Quality::High ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
  }
  /// Applies a new tier's texture filtering to the textures already uploaded.
  void applyQuality();
  Quality appliedQuality = Quality::High;
  void collectGarbage();
  void readLighting();
  void drawCamera(Camera& cam, const DrawList& own);
  /// Marks at the near plane of the depth buffer what the covering cameras' opaque UI will draw
  /// over, so that nothing of this camera is shaded there.
  void drawCovers();
  std::vector<DrawList> lists;  // what the sources gave each camera of this frame
  struct Cover {
    const Camera* camera;
    const DrawList* list;
  };
  std::vector<Cover> covers;  // later cameras drawing over the one being drawn, same viewport
  void drawShadowMap(const Camera& cam);
  struct Caster;
  bool drawCascade(int index, const Camera& cam, float fromZ, float toZ, const Mat4& lightView,
                   const std::vector<Caster>& casters, Vec3 casterMin, Vec3 casterMax);
  void drawSky(const Camera& cam, const Mat4& viewProj);
  /// Fills the sky's table again when the sky or the sun changed.
  void updateSkyTable();
  GLuint skyTable = 0;
  float skyKey[13] = {};
  void collectBlobs(const Camera& cam, DrawList& out);
  int variantFor(const DrawItem& item) const;
  const std::shared_ptr<Texture>& lightmapOf(const DrawItem& item) const;
  /// Back faces of closed meshes are skipped (mirrored placements turn the winding round).
  void setCulling(const DrawItem& item);
  int cullState = 0;  // 0 off, 1 front faces clockwise, 2 counter-clockwise
  void useLit(int variant);
  void drawItem(const DrawItem& item, const Mat4& viewProj);
  void drawBatches(const std::vector<DrawBatch>& batches, const Mat4& viewProj, const Camera& cam);
  /// Batches [from, to) drawn as they are.
  void drawRun(const std::vector<DrawBatch>& batches, size_t from, size_t to, const Mat4& viewProj);
  /// A layer [from, to) from its image when it held still (drawing the image first when it has
  /// just come to rest); false when it is drawn directly instead.
  bool drawCachedLayer(const std::vector<DrawBatch>& batches, size_t from, size_t to, const Mat4& viewProj,
                       const Camera& cam);
  /// Every batch's vertices and indices in one upload each; batchRanges gives each its indices.
  bool uploadBatches(const std::vector<const DrawBatch*>& batches);
  void setViewportScissor();
  // A layer's image: the whole buffer's size, drawn where the layer's box is.
  struct LayerCache {
    uint64_t hash = 0;     // what the image holds
    uint64_t pending = 0;  // what the layer showed last frame
    uint64_t lastFrame = 0;
    GLuint fbo = 0, texture = 0;
    int width = 0, height = 0;
    int box[4] = {0, 0, 0, 0};
  };
  // Layers whose quads cover their box at least this many times over are kept as images.
  static constexpr double kLayerStack = 1.6;
  std::map<std::pair<const Camera*, uint64_t>, LayerCache> layerCaches;
  bool ensureLayerImage(LayerCache& e);
  void dropUnusedLayers();
  void freeLayer(LayerCache& e);
  /// The scissor rectangle (x, y, width, height in buffer pixels, within the camera's viewport)
  /// that keeps exactly the fragments a clipped batch keeps; false when the clip is not an
  /// upright rectangle on screen.
  bool clipScissor(const DrawBatch& b, const Mat4& viewProj, int out[4]) const;
  std::vector<DrawVertex> batchVertices;
  std::vector<uint32_t> batchIndices;
  std::vector<std::pair<size_t, size_t>> batchRanges;  // first index, count
  int viewport[4] = {0, 0, 0, 0};                      // the camera's: x0, y0, x1, y1
  /// Closes the pass that ran since the last call (profiling only: waits for the GPU).
  void endPass(Pass pass);
};

void SceneRenderer::Impl::endPass(Pass pass) {
  if (!timePasses) return;
  glFinish();
  const auto now = std::chrono::steady_clock::now();
  const int draws = stats.drawCalls + stats.depthDrawCalls;
  stats.passMs[int(pass)] += std::chrono::duration<double, std::milli>(now - passStart).count();
  stats.passDraws[int(pass)] += draws - drawsAtPassStart;
  passStart = now;
  drawsAtPassStart = draws;
}

bool SceneRenderer::Impl::init() {
  const bool desktop = gl::isDesktop();
  const std::string header = desktop ? "#version 330 core\n" : "#version 300 es\nprecision highp float;\n";
  if (!desktop && gl::version() < 30) {
    error = "OpenGL ES 3.0 is needed";
    return false;
  }
  if (desktop && gl::version() < 33) {
    error = "OpenGL 3.3 is needed";
    return false;
  }
  const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  softwareRasterizer = name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe"));
  shaderHeader = header;
  lits[0].tried = true;
  lits[0].id = link(header, kLitVertex, kLitFragment, error);
  if (!lits[0].id) return false;
  lits[0].locate();
  for (int v = 0; v < 4; ++v) {
    std::string defines;
    if (v & kFlatTexture) defines += "#define TEXTURE\n";
    if (v & kFlatClip) defines += "#define CLIP\n";
    flats[v].id = link(header + defines, kFlatVertex, kFlatFragment, error);
    if (!flats[v].id) return false;
    flats[v].locate();
  }
  depth.id = link(header, kDepthVertex, kDepthFragment, error);
  if (!depth.id) return false;
  depth.locate();
  skyProgram.id = link(header, kSkyVertex, kSkyFragment, error);
  if (!skyProgram.id) return false;
  skyProgram.locate();

  const uint8_t px[4] = {255, 255, 255, 255};
  glGenTextures(1, &white);
  glBindTexture(GL_TEXTURE_2D, white);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  const GLuint far = 0xffffffffu;
  glGenTextures(1, &noShadow);
  glBindTexture(GL_TEXTURE_2D, noShadow);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 1, 1, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, &far);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);

  // The blob shadow: a rounded square patch (boxes and bodies alike), dark over its middle half
  // and fading out smoothly to its rim.
  constexpr int n = 64;
  std::vector<uint8_t> blobPx(size_t(n) * n * 4, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float dx = (float(x) + 0.5f) / n * 2 - 1, dy = (float(y) + 0.5f) / n * 2 - 1;
      const float r = std::sqrt(std::sqrt(dx * dx * dx * dx + dy * dy * dy * dy));
      const float t = std::clamp((1.f - r) / 0.5f, 0.f, 1.f);
      blobPx[size_t(y * n + x) * 4 + 3] = uint8_t(std::lround(255 * t * t * (3 - 2 * t)));
    }
  blob = Texture::fromPixels(n, n, blobPx.data(), blobPx.size());
  blob->repeat = false;

  glGenVertexArrays(1, &dynVao);
  glGenBuffers(1, &dynVbo);
  glGenBuffers(1, &dynIbo);
  glBindVertexArray(dynVao);
  glBindBuffer(GL_ARRAY_BUFFER, dynVbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, dynIbo);
  static_assert(sizeof(DrawVertex) == 9 * sizeof(float), "DrawVertex is packed floats");
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(DrawVertex), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(DrawVertex), bufferOffset(3 * sizeof(float)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(DrawVertex), bufferOffset(5 * sizeof(float)));
  glBindVertexArray(0);
  return glGetError() == GL_NO_ERROR || (error = "GL setup failed", false);
}

void SceneRenderer::Impl::destroy() {
  for (auto& [k, m] : meshes) {
    glDeleteVertexArrays(1, &m.vao);
    glDeleteBuffers(1, &m.vbo);
    glDeleteBuffers(1, &m.ibo);
  }
  for (auto& [k, t] : textures) glDeleteTextures(1, &t.id);
  meshes.clear();
  textures.clear();
  for (const LitProgram& p : lits)
    if (p.id) glDeleteProgram(p.id);
  for (const FlatProgram& p : flats)
    if (p.id) glDeleteProgram(p.id);
  for (GLuint p : {depth.id, skyProgram.id})
    if (p) glDeleteProgram(p);
  glDeleteTextures(1, &white);
  glDeleteTextures(1, &noShadow);
  glDeleteTextures(1, &skyTable);
  glDeleteTextures(1, &shadowTex);
  glDeleteFramebuffers(1, &shadowFbo);
  glDeleteVertexArrays(1, &dynVao);
  glDeleteBuffers(1, &dynVbo);
  glDeleteBuffers(1, &dynIbo);
  for (auto& [k, e] : layerCaches) freeLayer(e);
  layerCaches.clear();
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &colorRb);
  glDeleteRenderbuffers(1, &depthRb);
}

void SceneRenderer::Impl::ensureTarget(int w, int h) {
  if (direct) {
    width = w;
    height = h;
    return;
  }
  if (fbo && w == width && h == height) return;
  if (!fbo) {
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colorRb);
    glGenRenderbuffers(1, &depthRb);
  }
  width = w;
  height = h;
  glBindRenderbuffer(GL_RENDERBUFFER, colorRb);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, depthRb);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthRb);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    log::error("render: offscreen buffer " + std::to_string(w) + "x" + std::to_string(h) + " is incomplete");
}

// Keeps the texture while the size stays the same. Its contents are undefined after a change, and
// drawShadowMap() clears it before use in any case.
void SceneRenderer::Impl::ensureShadowMap(int size) {
  if (shadowTex && size == shadowSize) return;
  if (!shadowTex) {
    glGenTextures(1, &shadowTex);
    glGenFramebuffers(1, &shadowFbo);
  }
  shadowSize = size;
  glBindTexture(GL_TEXTURE_2D, shadowTex);
  // Two square cascades side by side, so size 1024 allocates 2048x1024.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 2 * size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
               nullptr);
  // Linear filtering of a compared depth texture blends the four nearest comparisons: soft edges
  // for the price of one tap.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTex, 0);
  // There is no colour attachment, so colour drawing and reading are switched off. Desktop GL 3.3
  // would otherwise call the framebuffer incomplete.
  const GLenum none = GL_NONE;
  glDrawBuffers(1, &none);
  glReadBuffer(GL_NONE);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    log::error("render: shadow map " + std::to_string(2 * size) + "x" + std::to_string(size) +
               " is incomplete");
}

// Returns the GL copy of a mesh, uploading it when it is new or its version has changed. `mesh`
// must not be null. An upload ends with no vertex array bound, so callers bind the result's vao
// afterwards, not before.
GpuMesh* SceneRenderer::Impl::gpuMesh(const std::shared_ptr<const Mesh>& mesh) {
  // A mesh not seen before gets a blank entry here, with vao 0, and falls through to the creation
  // below.
  GpuMesh& g = meshes[mesh.get()];
  // A freed mesh's address may be reused by a new one: the weak pointer tells them apart.
  if (g.vao && g.source.lock() == mesh && g.version == mesh->version) return &g;
  if (g.vao && g.source.expired()) {
    // Another mesh at a freed mesh's address: start from new GL objects rather than respecify
    // the old ones.
    glDeleteVertexArrays(1, &g.vao);
    glDeleteBuffers(1, &g.vbo);
    glDeleteBuffers(1, &g.ibo);
    // A zero vao makes the next test create all three objects again, so the other two names need
    // no reset.
    g.vao = 0;
  }
  if (!g.vao) {
    glGenVertexArrays(1, &g.vao);
    glGenBuffers(1, &g.vbo);
    glGenBuffers(1, &g.ibo);
  }
  g.source = mesh;
  g.version = mesh->version;
  std::vector<float> data;
  // Eight floats per vertex: position, normal, uv.
  data.reserve(mesh->positions.size() * 8);
  for (size_t i = 0; i < mesh->positions.size(); ++i) {
    const Vec3 p = mesh->positions[i];
    // A mesh may have fewer normals or uvs than positions: the missing ones become straight up and
    // zero, so the buffer keeps one full record per position.
    const Vec3 n = i < mesh->normals.size() ? mesh->normals[i] : Vec3::up();
    const Vec2 uv = i < mesh->uvs.size() ? mesh->uvs[i] : Vec2{};
    data.insert(data.end(), {p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y});
  }
  glBindVertexArray(g.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
  // Bound while the mesh's vertex array is current, which is what ties the index buffer to it for
  // later draws.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh->indices.size() * sizeof(uint32_t)),
               mesh->indices.data(), GL_STATIC_DRAW);
  for (GLuint a = 0; a < 3; ++a) glEnableVertexAttribArray(a);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float), nullptr);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float), bufferOffset(3 * sizeof(float)));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 8 * sizeof(float), bufferOffset(6 * sizeof(float)));
  // Unbound so that a later element buffer binding cannot slip into this mesh's vertex array.
  glBindVertexArray(0);
  return &g;
}

GLuint SceneRenderer::Impl::gpuTexture(const std::shared_ptr<const Texture>& tex) {
  if (!tex || tex->width < 1 || tex->height < 1 || tex->pixels.size() < size_t(tex->width) * tex->height * 4)
    return white;
  GpuTexture& g = textures[tex.get()];
  if (g.id && g.source.lock() == tex && g.version == tex->version) return g.id;
  if (!g.id) glGenTextures(1, &g.id);
  g.source = tex;
  g.version = tex->version;
  glBindTexture(GL_TEXTURE_2D, g.id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Rows are stored from the top; GL's first row is the bottom, so v = 0 is the image's bottom.
  std::vector<uint8_t> flipped(tex->pixels.size());
  const size_t row = size_t(tex->width) * 4;
  for (int y = 0; y < tex->height; ++y)
    std::copy_n(&tex->pixels[size_t(y) * row], row, &flipped[size_t(tex->height - 1 - y) * row]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tex->width, tex->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               flipped.data());
  const bool pot = (tex->width & (tex->width - 1)) == 0 && (tex->height & (tex->height - 1)) == 0;
  if (tex->linearFilter && pot) glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  tex->linearFilter ? (pot ? mipFilter() : GL_LINEAR) : GL_NEAREST);
  g.mipmapped = tex->linearFilter && pot;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, tex->linearFilter ? GL_LINEAR : GL_NEAREST);
  const GLint wrap = tex->repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  return g.id;
}

void SceneRenderer::Impl::applyQuality() {
  appliedQuality = quality;
  for (auto& [k, g] : textures)
    if (g.mipmapped) {
      glBindTexture(GL_TEXTURE_2D, g.id);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipFilter());
    }
}

// Frees GL copies whose mesh or texture is gone. It erases map entries, so it must not run while a
// DrawItem still needs its GpuMesh pointer; render() calls it after the last camera.
void SceneRenderer::Impl::collectGarbage() {
  for (auto it = meshes.begin(); it != meshes.end();) {
    if (it->second.source.expired()) {
      glDeleteVertexArrays(1, &it->second.vao);
      glDeleteBuffers(1, &it->second.vbo);
      glDeleteBuffers(1, &it->second.ibo);
      // erase() returns the entry after the removed one, so the loop advances only in the other
      // branch.
      it = meshes.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = textures.begin(); it != textures.end();) {
    if (it->second.source.expired()) {
      glDeleteTextures(1, &it->second.id);
      it = textures.erase(it);
    } else {
      ++it;
    }
  }
}

// --- frame -----------------------------------------------------------------------------------

const std::shared_ptr<Texture>& SceneRenderer::Impl::lightmapOf(const DrawItem& it) const {
  static const std::shared_ptr<Texture> none;
  const int lm = it.renderer->lightmapIndex;
  return lm >= 0 && size_t(lm) < lightmaps.size() ? lightmaps[size_t(lm)] : none;
}

void SceneRenderer::Impl::setCulling(const DrawItem& it) {
  if (it.cull == cullState) return;
  if (it.cull == 0)
    glDisable(GL_CULL_FACE);
  else if (cullState == 0)
    glEnable(GL_CULL_FACE);
  if (it.cull != 0) glFrontFace(it.cull == 1 ? GL_CW : GL_CCW);
  cullState = it.cull;
}

int SceneRenderer::Impl::variantFor(const DrawItem& it) const {
  const Material& mat = *it.material;
  int v = haze > 0 ? kHaze : 0;
  if (!mat.texture.empty()) v |= kTexture;
  if (lightmapOf(it)) v |= kLightmap;
  if (mat.unlit) return v | kUnlit;
  if (shadowValid && it.renderer->receiveShadows) v |= kShadows;
  if (mat.specular > 0 && quality != Quality::Low) v |= kSpecular;
  return v;
}

void SceneRenderer::Impl::useLit(int variant) {
  LitProgram* p = &lits[variant];
  if (!p->tried) {
    p->tried = true;
    std::string defines;
    if (variant & kShadows) defines += "#define SHADOWS\n";
    if (variant & kSpecular) defines += "#define SPECULAR\n";
    if (variant & kHaze) defines += "#define HAZE\n";
    if (variant & kLightmap) defines += "#define LIGHTMAP\n";
    if (variant & kUnlit) defines += "#define UNLIT\n";
    if (variant & kTexture) defines += "#define TEXTURE\n";
    std::string why;
    p->id = link(shaderHeader + defines, kLitVertex, kLitFragment, why);
    if (p->id)
      p->locate();
    else
      log::error("render: lit shader variant " + std::to_string(variant) + ": " + why);
  }
  if (!p->id) p = &lits[0];  // drawn without the features rather than not at all
  if (p != lit) glUseProgram(p->id);
  lit = p;
  if (p->cameraStamp == cameraStamp) return;
  // This camera's first draw with the program: the values every draw of the camera shares.
  p->cameraStamp = cameraStamp;
  glUniform1i(p->tex, 0);
  glUniform1i(p->lightmap, 1);
  glUniform1i(p->shadowMap, 2);
  glUniform3f(p->lightDir, light.lightDir.x, light.lightDir.y, light.lightDir.z);
  glUniform3f(p->lightColor, light.lightColor.r, light.lightColor.g, light.lightColor.b);
  glUniform3f(p->ambientSky, light.ambientSky.r, light.ambientSky.g, light.ambientSky.b);
  glUniform3f(p->ambientGround, light.ambientGround.r, light.ambientGround.g, light.ambientGround.b);
  glUniform3f(p->fillDir, fillDir.x, fillDir.y, fillDir.z);
  glUniform3f(p->eye, eye.x, eye.y, eye.z);
  glUniform4f(p->haze, light.horizon.r, light.horizon.g, light.horizon.b, haze);
  glUniform2f(p->hazeRange, light.hazeStart, 1.f / std::max(1.f, light.hazeEnd - light.hazeStart));
  glUniform1f(p->shadowStrength, light.shadowStrength);
  glUniform2f(p->shadowOffsets, shadowNormalOffsets[0], shadowNormalOffsets[1]);
  glUniformMatrix4fv(p->shadowNear, 1, GL_FALSE, &shadowMats[0].m[0][0]);
  glUniformMatrix4fv(p->shadowFar, 1, GL_FALSE, &shadowMats[1].m[0][0]);
  const float texel = shadowSize > 0 ? 1.f / float(shadowSize) : 0.f;
  glUniform4f(p->shadowCascades, shadowSplit, 0.f, texel * 0.5f, texel);
}

void SceneRenderer::Impl::drawItem(const DrawItem& it, const Mat4& viewProj) {
  useLit(variantFor(it));
  const Mat4 mvp = viewProj * it.world;
  glUniformMatrix4fv(lit->mvp, 1, GL_FALSE, &mvp.m[0][0]);
  glUniformMatrix4fv(lit->model, 1, GL_FALSE, &it.world.m[0][0]);
  // Normals need the inverse transpose so that scaled boxes stay lit correctly.
  const Mat4 inv = it.world.inverse();
  float nm[9];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) nm[c * 3 + r] = inv.m[r][c];
  glUniformMatrix3fv(lit->normalMat, 1, GL_FALSE, nm);
  const Material& mat = *it.material;
  glUniform4f(lit->color, mat.color.r, mat.color.g, mat.color.b, mat.color.a);
  // Scrolling wraps at whole repeats so that the offset keeps its precision over long runs.
  const float sx = std::fmod(float(double(mat.textureScroll.x) * time), 1.f);
  const float sy = std::fmod(float(double(mat.textureScroll.y) * time), 1.f);
  glUniform4f(lit->texST, mat.textureScale.x, mat.textureScale.y, mat.textureOffset.x + sx,
              mat.textureOffset.y + sy);
  glUniform2f(lit->specular, mat.specular, mat.shininess);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, mat.texture.empty() ? white : gpuTexture(Texture::load(mat.texture)));
  if (const auto& lm = lightmapOf(it)) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, gpuTexture(lm));
    glActiveTexture(GL_TEXTURE0);
    const Vec2 ls = it.renderer->lightmapScale, lo = it.renderer->lightmapOffset;
    glUniform4f(lit->lmST, ls.x, ls.y, lo.x, lo.y);
  }
  setCulling(it);
  glBindVertexArray(it.gpu->vao);
  glDrawElements(GL_TRIANGLES, GLsizei(it.submesh.indexCount), GL_UNSIGNED_INT,
                 bufferOffset(size_t(it.submesh.firstIndex) * sizeof(uint32_t)));
  ++stats.drawCalls;
  stats.triangles += it.submesh.indexCount / 3;
}

bool SceneRenderer::Impl::clipScissor(const DrawBatch& b, const Mat4& viewProj, int out[4]) const {
  if (b.vertices.empty()) return false;
  // The clip rectangle's corners in buffer pixels, at the depth of the batch's first vertex; an
  // orthographic UI camera keeps them axis-aligned whatever the depth.
  const float z = b.vertices.front().position.z;
  Vec2 px[4];
  const Vec2 corners[4] = {
      {b.clip.x, b.clip.y}, {b.clip.x, b.clip.w}, {b.clip.z, b.clip.w}, {b.clip.z, b.clip.y}};
  for (int i = 0; i < 4; ++i) {
    const Vec4 c = viewProj * Vec4{corners[i].x, corners[i].y, z, 1};
    if (!(c.w > 0)) return false;
    px[i] = {(c.x / c.w * 0.5f + 0.5f) * float(width), (c.y / c.w * 0.5f + 0.5f) * float(height)};
  }
  constexpr float kSlack = 0.01f;
  if (std::fabs(px[0].x - px[1].x) > kSlack || std::fabs(px[2].x - px[3].x) > kSlack ||
      std::fabs(px[0].y - px[3].y) > kSlack || std::fabs(px[1].y - px[2].y) > kSlack)
    return false;
  const float lx = std::min(px[0].x, px[2].x), hx = std::max(px[0].x, px[2].x);
  const float ly = std::min(px[0].y, px[2].y), hy = std::max(px[0].y, px[2].y);
  // The pixels whose centres lie inside, as the per-fragment test would keep them.
  auto first = [](float v) { return int(std::ceil(double(v) - 0.5)); };
  auto last = [](float v) { return int(std::floor(double(v) - 0.5)); };
  const int x0 = std::max(viewport[0], first(lx)), x1 = std::min(viewport[2] - 1, last(hx));
  const int y0 = std::max(viewport[1], first(ly)), y1 = std::min(viewport[3] - 1, last(hy));
  out[0] = x0;
  out[1] = y0;
  out[2] = std::max(0, x1 - x0 + 1);
  out[3] = std::max(0, y1 - y0 + 1);
  return true;
}

bool SceneRenderer::Impl::uploadBatches(const std::vector<const DrawBatch*>& batches) {
  batchVertices.clear();
  batchIndices.clear();
  batchRanges.clear();
  for (const DrawBatch* b : batches) {
    bool valid = !b->vertices.empty() && !b->indices.empty();
    for (uint32_t i : b->indices) valid = valid && i < b->vertices.size();
    if (!valid) {
      if (!b->indices.empty()) log::error("render: a draw batch indexes past its vertices; skipped");
      batchRanges.push_back({0, 0});
      continue;
    }
    const auto base = uint32_t(batchVertices.size());
    batchRanges.push_back({batchIndices.size(), b->indices.size()});
    batchVertices.insert(batchVertices.end(), b->vertices.begin(), b->vertices.end());
    for (uint32_t i : b->indices) batchIndices.push_back(base + i);
  }
  if (batchIndices.empty()) return false;
  glBindVertexArray(dynVao);
  glBindBuffer(GL_ARRAY_BUFFER, dynVbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, dynIbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(batchVertices.size() * sizeof(DrawVertex)), batchVertices.data(),
               GL_STREAM_DRAW);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(batchIndices.size() * sizeof(uint32_t)),
               batchIndices.data(), GL_STREAM_DRAW);
  return true;
}

void SceneRenderer::Impl::setViewportScissor() {
  glScissor(viewport[0], viewport[1], viewport[2] - viewport[0], viewport[3] - viewport[1]);
}

void SceneRenderer::Impl::drawCovers() {
  for (const Cover& c : covers) {
    const Mat4 vp = c.camera->projectionMatrix() * c.camera->viewMatrix();
    // Opaque UI drawn whatever the depth: what it covers stays covered.
    std::vector<const DrawBatch*> picked;
    std::vector<std::array<int, 4>> scissors;
    for (const DrawBatch& b : c.list->batches()) {
      if (b.blend != Blend::Opaque || b.depthTest || b.primitive != DrawBatch::Primitive::Triangles) continue;
      std::array<int, 4> sc{viewport[0], viewport[1], viewport[2] - viewport[0], viewport[3] - viewport[1]};
      if (b.clipped && !clipScissor(b, vp, sc.data())) continue;
      picked.push_back(&b);
      scissors.push_back(sc);
    }
    if (picked.empty() || !uploadBatches(picked)) continue;
    glUseProgram(depth.id);
    glUniformMatrix4fv(depth.mvp, 1, GL_FALSE, &vp.m[0][0]);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    glDepthRangef(0.f, 0.f);
    for (size_t k = 0; k < picked.size(); ++k) {
      const auto [first, count] = batchRanges[k];
      if (count == 0 || scissors[k][2] <= 0 || scissors[k][3] <= 0) continue;
      glScissor(scissors[k][0], scissors[k][1], scissors[k][2], scissors[k][3]);
      glDrawElements(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_INT, bufferOffset(first * sizeof(uint32_t)));
      ++stats.depthDrawCalls;
    }
    glDepthRangef(0.f, 1.f);
    glDepthFunc(GL_LEQUAL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    setViewportScissor();
  }
}

void SceneRenderer::Impl::drawBatches(const std::vector<DrawBatch>& batches, const Mat4& viewProj,
                                      const Camera& cam) {
  for (size_t k = 0; k < batches.size();) {
    // A run of batches: one layer, or everything up to the next layer.
    const uint64_t layer = batches[k].layer;
    size_t end = k + 1;
    while (end < batches.size() && batches[end].layer == layer) ++end;
    if (layer == 0 || !drawCachedLayer(batches, k, end, viewProj, cam)) drawRun(batches, k, end, viewProj);
    k = end;
  }
}

void SceneRenderer::Impl::drawRun(const std::vector<DrawBatch>& batches, size_t from, size_t to,
                                  const Mat4& viewProj) {
  std::vector<const DrawBatch*> run;
  for (size_t k = from; k < to; ++k) run.push_back(&batches[k]);
  if (run.empty() || !uploadBatches(run)) return;
  glActiveTexture(GL_TEXTURE0);
  const FlatProgram* bound = nullptr;
  bool scissored = false;
  for (size_t k = 0; k < run.size(); ++k) {
    const DrawBatch& b = *run[k];
    const auto [first, count] = batchRanges[k];
    if (count == 0) continue;
    int scissor[4];
    const bool byScissor = b.clipped && clipScissor(b, viewProj, scissor);
    if (byScissor && (scissor[2] == 0 || scissor[3] == 0)) continue;  // clipped away entirely
    const int variant = (b.texture ? kFlatTexture : 0) | (b.clipped && !byScissor ? kFlatClip : 0);
    const FlatProgram* p = &flats[variant];
    if (p != bound) {
      bound = p;
      glUseProgram(p->id);
      glUniformMatrix4fv(p->viewProj, 1, GL_FALSE, &viewProj.m[0][0]);
      glUniform1i(p->tex, 0);
    }
    if (b.blend == Blend::Opaque) {
      glDisable(GL_BLEND);
    } else {
      glEnable(GL_BLEND);
      if (b.blend == Blend::Additive)
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
      else
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    if (b.depthTest)
      glEnable(GL_DEPTH_TEST);
    else
      glDisable(GL_DEPTH_TEST);
    glDepthMask(b.depthWrite ? GL_TRUE : GL_FALSE);
    if (byScissor) {
      glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
      scissored = true;
    } else if (scissored) {
      setViewportScissor();
      scissored = false;
    }
    if (variant & kFlatClip) glUniform4f(p->clip, b.clip.x, b.clip.y, b.clip.z, b.clip.w);
    if (b.texture) glBindTexture(GL_TEXTURE_2D, gpuTexture(b.texture));
    const bool lines = b.primitive == DrawBatch::Primitive::Lines;
    glDrawElements(lines ? GL_LINES : GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_INT,
                   bufferOffset(first * sizeof(uint32_t)));
    ++stats.drawCalls;
    if (!lines) stats.triangles += count / 3;
  }
  if (scissored) setViewportScissor();
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
}

namespace {
/// FNV-1a over raw bytes, for telling whether a layer changed since the last frame.
struct Hasher {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  template <class T>
  void value(const T& v) {
    static_assert(!std::is_pointer_v<T>, "hash pointers by address");
    bytes(&v, sizeof v);
  }
  void address(const void* p) { value(reinterpret_cast<uintptr_t>(p)); }
};
}  // namespace

bool SceneRenderer::Impl::drawCachedLayer(const std::vector<DrawBatch>& batches, size_t from, size_t to,
                                          const Mat4& viewProj, const Camera& cam) {
  // What the layer is, and where and how thickly it covers the viewport.
  Hasher h;
  h.value(viewProj);
  h.value(viewport);
  float lo[2] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  float hi[2] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
  double area = 0;
  std::vector<Vec4> covers;  // opaque rectangles in the layer (min x, min y, max x, max y)
  for (size_t k = from; k < to; ++k) {
    const DrawBatch& b = batches[k];
    if (b.depthTest || b.depthWrite) return false;
    h.value(b.primitive);
    h.value(b.blend);
    h.value(b.clipped);
    if (b.clipped) h.value(b.clip);
    h.address(b.texture.get());
    if (b.texture) h.value(b.texture->version);
    h.bytes(b.vertices.data(), b.vertices.size() * sizeof(DrawVertex));
    h.bytes(b.indices.data(), b.indices.size() * sizeof(uint32_t));
    std::vector<Vec2> px(b.vertices.size());
    for (size_t i = 0; i < b.vertices.size(); ++i) {
      const DrawVertex& v = b.vertices[i];
      if (b.blend == Blend::Opaque && v.color.a < 1.f) return false;
      const Vec4 c = viewProj * Vec4{v.position.x, v.position.y, v.position.z, 1};
      if (!(c.w > 0)) return false;
      px[i] = {(c.x / c.w * 0.5f + 0.5f) * float(width), (c.y / c.w * 0.5f + 0.5f) * float(height)};
    }
    if (b.primitive != DrawBatch::Primitive::Triangles) continue;
    // What drawing it costs, by the part of its area on the viewport: a fully covering quad
    // without blending or texture costs less than half what a blended textured one does.
    const double weight = b.blend == Blend::Opaque ? (b.texture ? 0.6 : 0.4) : 1.0;
    for (size_t i = 0; i + 2 < b.indices.size(); i += 3) {
      const uint32_t ia = b.indices[i], ib = b.indices[i + 1], ic = b.indices[i + 2];
      if (ia >= px.size() || ib >= px.size() || ic >= px.size()) return false;
      const Vec2 a = px[ia], bb = px[ib], c = px[ic];
      const double tri = std::fabs(double((bb.x - a.x) * (c.y - a.y) - (c.x - a.x) * (bb.y - a.y))) / 2;
      const float tlo[2] = {std::min({a.x, bb.x, c.x}), std::min({a.y, bb.y, c.y})};
      const float thi[2] = {std::max({a.x, bb.x, c.x}), std::max({a.y, bb.y, c.y})};
      const double full = double(thi[0] - tlo[0]) * double(thi[1] - tlo[1]);
      const double onView =
          std::max(0.0, double(std::min(thi[0], float(viewport[2])) - std::max(tlo[0], float(viewport[0])))) *
          std::max(0.0, double(std::min(thi[1], float(viewport[3])) - std::max(tlo[1], float(viewport[1]))));
      if (full > 0) area += weight * tri * (onView / full);
      for (int axis = 0; axis < 2; ++axis) {
        lo[axis] = std::min(lo[axis], tlo[axis]);
        hi[axis] = std::max(hi[axis], thi[axis]);
      }
    }
    // An opaque upright quad (two triangles over four corners) records the rectangle it covers.
    if (b.blend == Blend::Opaque)
      for (size_t i = 0; i + 5 < b.indices.size(); i += 6) {
        float qlo[2] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
        float qhi[2] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
        bool upright = true;
        for (size_t j = 0; j < 6; ++j) {
          const Vec2 q = px[b.indices[i + j]];
          qlo[0] = std::min(qlo[0], q.x);
          qlo[1] = std::min(qlo[1], q.y);
          qhi[0] = std::max(qhi[0], q.x);
          qhi[1] = std::max(qhi[1], q.y);
        }
        for (size_t j = 0; j < 6 && upright; ++j) {
          const Vec2 q = px[b.indices[i + j]];
          upright = (std::fabs(q.x - qlo[0]) < 0.01f || std::fabs(q.x - qhi[0]) < 0.01f) &&
                    (std::fabs(q.y - qlo[1]) < 0.01f || std::fabs(q.y - qhi[1]) < 0.01f);
        }
        if (upright && !b.clipped) covers.push_back({qlo[0], qlo[1], qhi[0], qhi[1]});
      }
  }
  const int box[4] = {std::clamp(int(std::floor(lo[0])), viewport[0], viewport[2]),
                      std::clamp(int(std::floor(lo[1])), viewport[1], viewport[3]),
                      std::clamp(int(std::ceil(hi[0])), viewport[0], viewport[2]),
                      std::clamp(int(std::ceil(hi[1])), viewport[1], viewport[3])};
  const double boxArea = double(box[2] - box[0]) * double(box[3] - box[1]);
  const double viewArea = double(viewport[2] - viewport[0]) * double(viewport[3] - viewport[1]);
  // Worth an image of its own only where its quads stack up: laying the image over costs about
  // one blended layer of the box it covers.
  if (boxArea < 0.05 * viewArea || area < kLayerStack * boxArea) return false;
  // An image that one of its opaque quads covers whole is opaque: laid over without blending.
  bool opaqueImage = false;
  for (const Vec4& c : covers)
    opaqueImage = opaqueImage || (c.x <= float(box[0]) && c.y <= float(box[1]) && c.z >= float(box[2]) &&
                                  c.w >= float(box[3]));

  LayerCache& e = layerCaches[{&cam, batches[from].layer}];
  e.lastFrame = frames;
  const uint64_t key = h.h;
  if (e.hash != key || e.width != width || e.height != height) {
    if (e.pending != key) {
      // Changed in this frame: drawn as it is until it holds still for a frame.
      e.pending = key;
      e.hash = 0;
      return false;
    }
    if (!ensureLayerImage(e)) return false;
    // Drawn once into its image, premultiplied: blending onto a clear image leaves colour times
    // coverage and the coverage, which laid over the frame gives what drawing it there would.
    glBindFramebuffer(GL_FRAMEBUFFER, e.fbo);
    glScissor(box[0], box[1], box[2] - box[0], box[3] - box[1]);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    setViewportScissor();
    drawRun(batches, from, to, viewProj);
    glBindFramebuffer(GL_FRAMEBUFFER, target());
    e.hash = key;
    std::copy(box, box + 4, e.box);
    ++stats.layersDrawn;
  }
  // Laid over the frame: one textured quad over its box, texel for pixel.
  const float x0 = float(e.box[0]), y0 = float(e.box[1]), x1 = float(e.box[2]), y1 = float(e.box[3]);
  if (x1 <= x0 || y1 <= y0) return true;
  auto ndc = [&](float x, float y) { return Vec3{x / float(width) * 2 - 1, y / float(height) * 2 - 1, 0}; };
  const Vec2 t0{x0 / float(width), y0 / float(height)}, t1{x1 / float(width), y1 / float(height)};
  const DrawVertex quad[4] = {{ndc(x0, y0), t0, Color::white()},
                              {ndc(x0, y1), {t0.x, t1.y}, Color::white()},
                              {ndc(x1, y1), t1, Color::white()},
                              {ndc(x1, y0), {t1.x, t0.y}, Color::white()}};
  const uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
  glBindVertexArray(dynVao);
  glBindBuffer(GL_ARRAY_BUFFER, dynVbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, dynIbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STREAM_DRAW);
  const FlatProgram& p = flats[kFlatTexture];
  glUseProgram(p.id);
  const Mat4 identity;
  glUniformMatrix4fv(p.viewProj, 1, GL_FALSE, &identity.m[0][0]);
  glUniform1i(p.tex, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, e.texture);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  if (opaqueImage) {
    glDisable(GL_BLEND);
  } else {
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
  ++stats.drawCalls;
  ++stats.layersReused;
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  return true;
}

bool SceneRenderer::Impl::ensureLayerImage(LayerCache& e) {
  if (e.texture && e.width == width && e.height == height) return true;
  if (!e.texture) {
    glGenTextures(1, &e.texture);
    glGenFramebuffers(1, &e.fbo);
  }
  e.width = width;
  e.height = height;
  glBindTexture(GL_TEXTURE_2D, e.texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindFramebuffer(GL_FRAMEBUFFER, e.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, e.texture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, target());
  if (!complete) {
    log::error("render: a layer's image is incomplete; layers are drawn directly");
    e.width = e.height = 0;
  }
  return complete;
}

void SceneRenderer::Impl::dropUnusedLayers() {
  // A layer not drawn in the last frames gives its image back (a screen left, a popup closed).
  for (auto it = layerCaches.begin(); it != layerCaches.end();) {
    if (it->second.lastFrame + 2 < frames) {
      freeLayer(it->second);
      it = layerCaches.erase(it);
    } else {
      ++it;
    }
  }
}

void SceneRenderer::Impl::freeLayer(LayerCache& e) {
  if (e.texture) glDeleteTextures(1, &e.texture);
  if (e.fbo) glDeleteFramebuffers(1, &e.fbo);
  e.texture = e.fbo = 0;
}

void SceneRenderer::Impl::readLighting() {
  Scene* scene = scenes::active();
  const Color amb = scene ? scene->ambient : Color{0.4f, 0.4f, 0.45f, 1};
  light = Lighting{};
  light.lightDir = Vec3{0.35f, -0.8f, 0.45f}.normalized();
  light.lightColor = Color{0.75f, 0.72f, 0.68f, 1};
  // Without a sky, a little more light from above than below keeps shadowed sides from going flat.
  light.ambientGround = amb;
  light.ambientSky = Color{amb.r + 0.15f, amb.g + 0.15f, amb.b + 0.15f, 1};
  for (Light* l : findComponents<Light>())
    if (l->isActiveAndEnabled()) {
      light.lightDir = l->object().forward().normalized();
      light.lightColor =
          Color{l->color.r * l->intensity, l->color.g * l->intensity, l->color.b * l->intensity, 1};
      light.shadows = l->shadows;
      // The shadow map is the high tier's; lower tiers lay blobs where a map was asked for.
      if (light.shadows == ShadowMode::Map && quality != Quality::High) light.shadows = ShadowMode::Blob;
      light.shadowStrength = clamp01(l->shadowStrength);
      light.shadowDistance = std::max(1.f, l->shadowDistance);
      light.shadowResolution = l->shadowResolution;
      break;
    }
  for (Sky* sky : findComponents<Sky>())
    if (sky->isActiveAndEnabled()) {
      light.sky = true;
      light.zenith = sky->zenithColor;
      light.horizon = sky->horizonColor;
      light.ground = sky->groundColor;
      light.ambientSky = sky->ambientSky;
      light.ambientGround = sky->ambientGround;
      light.sunCos = sky->sunSize > 0 ? std::cos(std::min(sky->sunSize, 20.f) * kDeg2Rad) : 1.f;
      light.hazeStart = std::max(0.f, sky->hazeStart);
      light.hazeEnd = std::max(light.hazeStart + 1.f, sky->hazeEnd);
      light.hazeMax = clamp01(sky->hazeMax);
      break;
    }
}

// A mesh that throws a shadow, gathered once and tested against both cascades. The shared pointer
// keeps the mesh alive until both are drawn.
struct SceneRenderer::Impl::Caster {
  std::shared_ptr<const Mesh> mesh;
  Mat4 world;
  Bounds bounds;
};

void SceneRenderer::Impl::drawShadowMap(const Camera& cam) {
  const Vec3 dir = light.lightDir;
  const Vec3 up = std::fabs(dir.y) > 0.99f ? Vec3::forward() : Vec3::up();
  // Light space: +Z along the light, so nearer the sun is smaller Z.
  const Mat4 lightView = Mat4::trs({}, Quat::lookRotation(dir, up), Vec3::one()).inverse();
  std::vector<Caster> casters;
  constexpr float inf = std::numeric_limits<float>::max();
  Vec3 cmin{inf, inf, inf}, cmax{-inf, -inf, -inf};
  // Only solid, lit surfaces throw shadows (the batcher's casters): glass, effects and unlit
  // shapes do not.
  for (const Drawable& d : batcher.casters()) {
    if (!cam.cullingMask.contains(d.layer)) continue;
    const std::shared_ptr<const Mesh>& mesh = d.mesh;
    const Mat4& world = d.world;
    const Bounds b = worldBounds(*mesh, world);
    const Vec3 c = lightView.transformPoint(b.center);
    cmin = {std::min(cmin.x, c.x - b.radius), std::min(cmin.y, c.y - b.radius),
            std::min(cmin.z, c.z - b.radius)};
    cmax = {std::max(cmax.x, c.x + b.radius), std::max(cmax.y, c.y + b.radius),
            std::max(cmax.z, c.z + b.radius)};
    casters.push_back({mesh, world, b});
  }
  if (casters.empty()) return;

  const int size = shadowMapSize(light.shadowResolution);
  ensureShadowMap(size);
  glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  // The far cascade holds distant shadows, each a texel or two on screen: drawn every other
  // frame, unless the view moved or turned more than a step, another camera drew last, or the
  // light changed; a moving body's far shadow then trails it by one frame, well under a texel.
  const Vec3 eye = cam.object().position(), forward = cam.object().forward();
  const FarCascade& last = farCascade;
  const bool reuseFar = last.camera == &cam && last.frame + 1 == frames && last.size == size &&
                        distance(eye, last.eye) < 1.f && dot(forward, last.forward) > 0.9995f &&
                        last.lightDir == light.lightDir && last.fov == cam.fieldOfView &&
                        last.distance == light.shadowDistance;
  const bool drawFar = !reuseFar;
  glViewport(0, 0, 2 * size, size);
  if (drawFar) {
    glClear(GL_DEPTH_BUFFER_BIT);
  } else {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, size, size);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }
  // Depth pushed away from the sun by the surface's slope keeps lit faces from shadowing
  // themselves (acne).
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.5f, 3.f);
  glUseProgram(depth.id);
  // The near cascade spends a whole map on the first stretch of the view, where bodies are
  // large on screen; the far one covers the whole view up to the shadow distance (from the
  // near plane, so that points the shader sends to it at the edges of the split are inside).
  const float nearZ = cam.nearClipPlane;
  const float farZ = std::max(nearZ + 0.1f, std::min(cam.farClipPlane, light.shadowDistance));
  const float split = std::clamp(light.shadowDistance * 0.12f, nearZ + 0.05f, farZ);
  const bool nearOk = drawCascade(0, cam, nearZ, split, lightView, casters, cmin, cmax);
  bool farOk = farCascade.valid;
  if (drawFar) {
    farOk = split < farZ && drawCascade(1, cam, nearZ, farZ, lightView, casters, cmin, cmax);
    farCascade = {&cam, frames, eye, forward, light.lightDir, cam.fieldOfView, light.shadowDistance,
                  size, farOk};
  }
  glDisable(GL_POLYGON_OFFSET_FILL);
  // A cascade that covers nothing is pointed past the map: every lookup there reads as lit.
  Mat4 outside;
  outside.m[3][0] = 10.f;
  if (!nearOk) shadowMats[0] = outside;
  if (!farOk) shadowMats[1] = outside;
  // The shader measures the split as distance from the eye, never more than view depth, so
  // what it sends to the near cascade lies within the near slice.
  shadowSplit = split;
  shadowValid = nearOk || farOk;
}

// Fits an orthographic projection from the sun to the given slice of the view, draws the casters
// inside it and stores the matrix the lit shader uses for lookups. Returns false, without drawing
// or storing anything, when the slice and the casters do not overlap. Expects the depth program,
// the shadow framebuffer and a cleared map.
bool SceneRenderer::Impl::drawCascade(int index, const Camera& cam, float fromZ, float toZ,
                                      const Mat4& lightView, const std::vector<Caster>& casters, Vec3 cmin,
                                      Vec3 cmax) {
  // The cascade covers the view's slice from fromZ to toZ, and no more than the casters span: a
  // narrow view (a scope) gets fine texels, a wide one the whole level.
  constexpr float inf = std::numeric_limits<float>::max();
  Vec3 fmin{inf, inf, inf}, fmax{-inf, -inf, -inf};
  // The eight corners of the slice: the four viewport corners at both depths. Their box in light
  // space encloses the whole slice.
  for (float z : {fromZ, toZ})
    for (float vx : {0.f, 1.f})
      for (float vy : {0.f, 1.f}) {
        const Vec3 p = lightView.transformPoint(cam.viewportToWorldPoint({vx, vy, z}));
        fmin = {std::min(fmin.x, p.x), std::min(fmin.y, p.y), std::min(fmin.z, p.z)};
        fmax = {std::max(fmax.x, p.x), std::max(fmax.y, p.y), std::max(fmax.z, p.z)};
      }
  // The overlap of the two boxes: area without casters or outside the view would only waste
  // texels.
  float left = std::max(fmin.x, cmin.x), right = std::min(fmax.x, cmax.x);
  float bottom = std::max(fmin.y, cmin.y), top = std::min(fmax.y, cmax.y);
  // The near end comes from the casters alone, because something between the sun and the view
  // still throws its shadow into it. The far end needs to go no deeper than the view or the last
  // caster. The extra unit keeps surfaces off the clip planes.
  const float zNear = cmin.z - 1.f, zFar = std::min(cmax.z, fmax.z) + 1.f;
  if (right <= left || top <= bottom || zFar <= zNear) return false;
  const int size = shadowSize;
  // Whole texels from the light-space origin: a still camera gets the same texels every frame,
  // so shadow edges do not crawl.
  const float tx = (right - left) / float(size), ty = (top - bottom) / float(size);
  // For a span of 64 units over 1024 texels, tx is 0.0625, and a left edge of 3.7 moves down to 59
  // * 0.0625 = 3.6875.
  left = std::floor(left / tx) * tx;
  bottom = std::floor(bottom / ty) * ty;
  // Rebuilt from the snapped edge, so the width is still exactly `size` texels.
  right = left + tx * float(size);
  top = bottom + ty * float(size);
  Mat4 proj;
  // Maps left..right to -1..1: for 10..30 the scale is 0.1 and the offset -2, so 10 gives -1 and
  // 30 gives 1. The other axes work alike. Depth keeps its sign, because light space already has
  // larger z further from the sun.
  proj.m[0][0] = 2.f / (right - left);
  proj.m[3][0] = -(right + left) / (right - left);
  proj.m[1][1] = 2.f / (top - bottom);
  proj.m[3][1] = -(top + bottom) / (top - bottom);
  proj.m[2][2] = 2.f / (zFar - zNear);
  proj.m[3][2] = -(zFar + zNear) / (zFar - zNear);
  const Mat4 lightViewProj = proj * lightView;

  // Index 0 draws into the left half and index 1 into the right.
  glViewport(index * size, 0, size, size);
  const Frustum frustum(lightViewProj);
  for (const Caster& c : casters) {
    // Tests against this cascade's box, so a caster may be drawn in one cascade, in both or in
    // neither.
    if (!frustum.visible(c.bounds.center, c.bounds.radius)) continue;
    // Fetched before the vertex array is bound, because an upload leaves none bound.
    GpuMesh* g = gpuMesh(c.mesh);
    const Mat4 mvp = lightViewProj * c.world;
    glUniformMatrix4fv(depth.mvp, 1, GL_FALSE, &mvp.m[0][0]);
    glBindVertexArray(g->vao);
    glDrawElements(GL_TRIANGLES, GLsizei(c.mesh->indices.size()), GL_UNSIGNED_INT, nullptr);
    ++stats.depthDrawCalls;
    // Counts draws, so a caster in both cascades adds two.
    ++stats.shadowCasters;
  }
  // Clip space -1..1 to this cascade's half of the map, depth to 0..1.
  Mat4 bias;
  // x is scaled by a quarter, since -1..1 must fit half the map. For index 1 the offset is 0.75,
  // which puts -1 at 0.5 and 1 at 1.0; index 0 covers 0 to 0.5.
  bias.m[0][0] = 0.25f;
  bias.m[3][0] = 0.25f + 0.5f * float(index);
  bias.m[1][1] = bias.m[2][2] = 0.5f;
  bias.m[3][1] = bias.m[3][2] = 0.5f;
  shadowMats[index] = bias * lightViewProj;
  // One and a half texels of the coarser axis, in world units. The far cascade has larger texels
  // and so gets a larger push.
  shadowNormalOffsets[index] = 1.5f * std::max(tx, ty);
  return true;
}

void SceneRenderer::Impl::updateSkyTable() {
  const float key[] = {light.zenith.r,  light.zenith.g,     light.zenith.b,     light.horizon.r,
                       light.horizon.g, light.horizon.b,    light.ground.r,     light.ground.g,
                       light.ground.b,  light.lightColor.r, light.lightColor.g, light.lightColor.b,
                       light.sunCos};
  if (skyTable && std::equal(std::begin(key), std::end(key), skyKey)) return;
  std::copy(std::begin(key), std::end(key), skyKey);
  std::vector<uint8_t> px(size_t(kSkyTableWidth) * 2 * 4);
  auto put = [&](int row, int x, Vec3 c, float a) {
    uint8_t* p = &px[(size_t(row) * kSkyTableWidth + size_t(x)) * 4];
    const float v[4] = {c.x, c.y, c.z, a};
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(std::lround(std::clamp(v[i], 0.f, 1.f) * 255));
  };
  auto mix = [](const Color& a, const Color& b, float t) {
    return Vec3{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
  };
  for (int x = 0; x < kSkyTableWidth; ++x) {
    const float u = (float(x) + 0.5f) / float(kSkyTableWidth);
    // Row 0: zenith to horizon above, horizon to ground colour within a short way below.
    const float dy = u * 2 - 1;
    put(0, x,
        dy >= 0 ? mix(light.horizon, light.zenith, std::pow(dy, 0.6f))
                : mix(light.horizon, light.ground, std::clamp(-dy * 8.f, 0.f, 1.f)),
        1);
    // Row 1: the glow around the sun added, and the disc's share of the colour.
    const float s = 1 - 2 * u * u;  // the cosine of the angle to the sun
    const float sp = std::max(s, 0.f);
    const float glow = 0.08f * std::pow(sp, 12.f) + 0.35f * std::pow(sp, 400.f);
    float disc = 0;
    if (light.sunCos < 1) {
      const float e0 = light.sunCos - 0.00004f, e1 = light.sunCos + 0.00002f;
      const float t = std::clamp((s - e0) / (e1 - e0), 0.f, 1.f);
      disc = t * t * (3 - 2 * t);
    }
    put(1, x, Vec3{light.lightColor.r, light.lightColor.g, light.lightColor.b} * glow, disc);
  }
  if (!skyTable) glGenTextures(1, &skyTable);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, skyTable);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSkyTableWidth, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void SceneRenderer::Impl::drawSky(const Camera& cam, const Mat4& viewProj) {
  updateSkyTable();
  glUseProgram(skyProgram.id);
  const Mat4 inv = viewProj.inverse();
  const Vec3 eye = cam.object().position();
  glUniformMatrix4fv(skyProgram.invViewProj, 1, GL_FALSE, &inv.m[0][0]);
  glUniform3f(skyProgram.eye, eye.x, eye.y, eye.z);
  glUniform3f(skyProgram.sunDir, -light.lightDir.x, -light.lightDir.y, -light.lightDir.z);
  glUniform3f(skyProgram.disc, kSunDisc[0], kSunDisc[1], kSunDisc[2]);
  glUniform1i(skyProgram.table, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, skyTable);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_FALSE);
  glDisable(GL_BLEND);
  const DrawVertex corners[3] = {{{-1, -1, 0}, {}, {}}, {{3, -1, 0}, {}, {}}, {{-1, 3, 0}, {}, {}}};
  glBindVertexArray(dynVao);
  glBindBuffer(GL_ARRAY_BUFFER, dynVbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ++stats.drawCalls;
  glDepthMask(GL_TRUE);
}

// Adds one flat, dark quad per enabled BlobShadow on a layer the camera sees. It only fills the
// list; drawCamera() draws it after the opaque meshes.
void SceneRenderer::Impl::collectBlobs(const Camera& cam, DrawList& out) {
  DrawBatch state;
  state.texture = blob;
  state.blend = Blend::Alpha;
  // Just above the ground it lies on: at 250 units a 24-bit depth buffer still tells 3 cm apart.
  constexpr float kLift = 0.03f;
  for (BlobShadow* b : findComponents<BlobShadow>()) {
    if (!b->isActiveAndEnabled() || !cam.cullingMask.contains(b->object().layer())) continue;
    const SceneObject& o = b->object();
    Vec3 right = o.right(), forward = o.forward();
    // Flattening the axes keeps the patch level while it still turns with the object.
    right.y = forward.y = 0;
    // An object tipped so that one of these axes points straight up or down leaves nothing to
    // normalise, so the world axes stand in.
    if (right.sqrMagnitude() < 1e-6f || forward.sqrMagnitude() < 1e-6f) {
      right = Vec3::right();
      forward = Vec3::forward();
    }
    const Vec3 p = o.transformPoint(b->center) + Vec3{0, kLift, 0};
    // Half extents: size.x runs across the object and size.y along its forward axis.
    const Vec3 hx = right.normalized() * (b->size.x * 0.5f), hz = forward.normalized() * (b->size.y * 0.5f);
    const Vec3 corners[4] = {p - hx - hz, p - hx + hz, p + hx + hz, p + hx - hz};
    // Black, with the strength in alpha: opacity 0.8 under a light of shadow strength 0.5 gives
    // 0.4, which the texture then fades towards the rim.
    out.quad(state, corners, {0, 0}, {1, 1}, {0, 0, 0, clamp01(b->opacity) * light.shadowStrength});
    ++stats.blobs;
  }
}

void SceneRenderer::Impl::drawCamera(Camera& cam, const DrawList& own) {
  Camera::setCurrent(&cam);
  ++stats.cameras;
  // Viewport in buffer pixels, clipped to the buffer (a rectangle may reach outside 0..1).
  const Rect r = cam.rect;
  const int x0 = std::clamp(int(std::lround(r.x * float(width))), 0, width);
  const int y0 = std::clamp(int(std::lround(r.y * float(height))), 0, height);
  const int x1 = std::clamp(int(std::lround((r.x + r.width) * float(width))), 0, width);
  const int y1 = std::clamp(int(std::lround((r.y + r.height) * float(height))), 0, height);
  if (x1 <= x0 || y1 <= y0) return;
  // The shadow map first: it draws into a buffer and viewport of its own.
  shadowValid = false;
  endPass(Pass::Clear);
  if (!cam.orthographic && light.shadows == ShadowMode::Map) drawShadowMap(cam);
  endPass(Pass::Shadow);
  glBindFramebuffer(GL_FRAMEBUFFER, target());
  glViewport(x0, y0, x1 - x0, y1 - y0);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, y0, x1 - x0, y1 - y0);
  viewport[0] = x0;
  viewport[1] = y0;
  viewport[2] = x1;
  viewport[3] = y1;
  glDepthMask(GL_TRUE);
  if (cam.clearDepthOnly) {
    glClear(GL_DEPTH_BUFFER_BIT);
  } else {
    const Color c = cam.backgroundColor;
    glClearColor(c.r, c.g, c.b, 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  endPass(Pass::Clear);
  const Mat4 view = cam.viewMatrix();
  const Mat4 viewProj = cam.projectionMatrix() * view;
  const Frustum frustum(viewProj);
  const Vec3 eye = cam.object().position();

  opaque.clear();
  transparent.clear();
  for (const Drawable& d : batcher.draws()) {
    if (!cam.cullingMask.contains(d.layer)) continue;
    const auto& mesh = d.mesh;
    const Mat4& world = d.world;
    const Bounds b = worldBounds(*mesh, world);
    if (!frustum.visible(b.center, b.radius)) {
      ++stats.meshesCulled;
      continue;
    }
    stats.meshesDrawn += d.members;
    GpuMesh* gpu = gpuMesh(mesh);
    const float centre = distance(eye, b.center);
    const float nearest = boxDistance(*mesh, world, eye);
    const int cull = mesh->doubleSided ? 0 : (determinant3(world) < 0 ? 2 : 1);
    const size_t subs = mesh->submeshes.size();
    for (size_t i = 0; i < d.materials->size(); ++i) {
      const Material* mat = (*d.materials)[i].get();
      if (!mat || subs == 0) continue;
      DrawItem item{d.renderer, mesh.get(), gpu, world, mat, mesh->submeshes[std::min(i, subs - 1)],
                    centre,     nearest,    cull};
      (mat->transparent() ? transparent : opaque).push_back(item);
    }
  }
  // Opaque: front to back, so that the depth test drops hidden pixels before they are shaded
  // (on a software rasterizer shading is most of a frame); transparent: back to front.
  std::sort(opaque.begin(), opaque.end(),
            [](const DrawItem& a, const DrawItem& b) { return a.nearest < b.nearest; });
  std::sort(transparent.begin(), transparent.end(),
            [](const DrawItem& a, const DrawItem& b) { return a.distance > b.distance; });

  // Later cameras' opaque UI hides what lies under it from this camera's meshes and sky (UI of
  // its own ignores depth, so a camera that draws nothing else gains nothing from it).
  const bool drawsSky = light.sky && !cam.orthographic && !cam.clearDepthOnly;
  if (!opaque.empty() || !transparent.empty() || drawsSky) drawCovers();
  // What every lit draw of this camera shares; each program takes it at its first draw here.
  ++cameraStamp;
  lit = nullptr;
  this->eye = eye;
  // The bounce comes from the sun's side of the ground, so it lights faces the sun's light
  // travels towards: along the light's way, level.
  fillDir = Vec3{light.lightDir.x, 0, light.lightDir.z};
  fillDir = fillDir.sqrMagnitude() > 1e-6f ? fillDir.normalized() : Vec3{};
  haze = light.sky && !cam.orthographic ? light.hazeMax : 0.f;
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, shadowValid ? shadowTex : noShadow);
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  cullState = 0;
  if (!opaque.empty()) {
    // Depth first, colour second: the lit shader then runs once per visible pixel instead of once
    // per layer of surfaces (water under the ground, the ground under covers).
    glUseProgram(depth.id);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    const GpuMesh* bound = nullptr;
    for (const DrawItem& it : opaque) {
      const Mat4 mvp = viewProj * it.world;
      glUniformMatrix4fv(depth.mvp, 1, GL_FALSE, &mvp.m[0][0]);
      setCulling(it);
      if (it.gpu != bound) glBindVertexArray((bound = it.gpu)->vao);
      glDrawElements(GL_TRIANGLES, GLsizei(it.submesh.indexCount), GL_UNSIGNED_INT,
                     bufferOffset(size_t(it.submesh.firstIndex) * sizeof(uint32_t)));
      ++stats.depthDrawCalls;
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_FALSE);
  }
  endPass(Pass::Depth);
  for (const DrawItem& it : opaque) drawItem(it, viewProj);
  glDepthMask(GL_TRUE);
  glDisable(GL_CULL_FACE);
  cullState = 0;
  endPass(Pass::Opaque);
  // The sky after the opaque meshes, at the far plane: only pixels nothing covers are shaded.
  if (drawsSky) {
    drawSky(cam, viewProj);
    lit = nullptr;
  }
  endPass(Pass::Sky);
  // Blob shadows lie on the opaque ground, under anything transparent.
  if (!cam.orthographic && light.shadows == ShadowMode::Blob) {
    DrawList blobs;
    collectBlobs(cam, blobs);
    drawBatches(blobs.batches(), viewProj, cam);
    lit = nullptr;
  }
  endPass(Pass::Blobs);
  if (!transparent.empty()) {
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    for (const DrawItem& it : transparent) {
      if (it.material->blend == Blend::Additive)
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
      else
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      drawItem(it, viewProj);
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
  }
  glDisable(GL_CULL_FACE);
  cullState = 0;

  endPass(Pass::Transparent);
  drawBatches(own.batches(), viewProj, cam);
  endPass(cam.orthographic ? Pass::Ui : Pass::Effects);
}

// --- SceneRenderer ---------------------------------------------------------------------------

SceneRenderer::SceneRenderer() : impl_(std::make_unique<Impl>()) {
  // Needs a current GL context. A failure does not throw: it is logged, ok() returns false and
  // render() does nothing.
  if (!impl_->init()) log::error("render: " + impl_->error);
}

SceneRenderer::~SceneRenderer() {
  // The GL context has to be current here as well, because the GL objects are deleted before Impl
  // goes.
  impl_->destroy();
}

bool SceneRenderer::ok() const {
  return impl_->error.empty();
}
const std::string& SceneRenderer::error() const {
  return impl_->error;
}
void SceneRenderer::setFinishEachFrame(bool on) {
  impl_->finish = on;
}
void SceneRenderer::setTimePasses(bool on) {
  impl_->timePasses = on;
}
void SceneRenderer::setQuality(Quality quality) {
  impl_->quality = quality;
}
Quality SceneRenderer::quality() const {
  return impl_->quality;
}

const char* passName(Pass pass) {
  static const char* const names[kPassCount] = {"clear", "shadow",      "depth",   "opaque", "sky",
                                                "blobs", "transparent", "effects", "ui",     "debug"};
  const int i = int(pass);
  return i >= 0 && i < kPassCount ? names[i] : "?";
}
const FrameStats& SceneRenderer::stats() const {
  return impl_->stats;
}
void SceneRenderer::addSource(std::shared_ptr<DrawSource> source) {
  impl_->sources.push_back(std::move(source));
}
void SceneRenderer::removeSource(const DrawSource* source) {
  auto& s = impl_->sources;
  s.erase(std::remove_if(s.begin(), s.end(), [&](const auto& p) { return p.get() == source; }), s.end());
}
unsigned SceneRenderer::framebuffer() const {
  return impl_->target();
}
void SceneRenderer::setDrawIntoWindow(bool on) {
  impl_->direct = on;
}
bool SceneRenderer::drawsIntoWindow() const {
  return impl_->direct;
}
int SceneRenderer::width() const {
  return impl_->width;
}
int SceneRenderer::height() const {
  return impl_->height;
}

void SceneRenderer::render(int width, int height) {
  Impl& im = *impl_;
  if (!ok()) return;
  const auto start = std::chrono::steady_clock::now();
  im.stats = FrameStats{};
  im.passStart = start;
  im.drawsAtPassStart = 0;
  width = std::clamp(width, 1, Texture::kMaxSide);
  height = std::clamp(height, 1, Texture::kMaxSide);
  im.ensureTarget(width, height);
  if (im.quality != im.appliedQuality) im.applyQuality();
  glBindFramebuffer(GL_FRAMEBUFFER, im.target());

  // Scene lighting: the first enabled light (or a default sun) and sky.
  im.readLighting();
  im.time = Runtime::exists() ? Time::unscaledTime() : 0.0;
  Scene* scene = scenes::active();
  im.lightmaps.clear();
  for (const auto& e : render_settings::lightmaps())
    im.lightmaps.push_back(e.color.empty() ? nullptr : resources::load<Texture>(e.color));

  std::vector<MeshRenderer*> renderers;
  for (MeshRenderer* mr : findComponents<MeshRenderer>())
    if (mr->isActiveAndEnabled()) renderers.push_back(mr);
  im.batcher.update(renderers);

  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, width, height);
  const Color sky = scene ? scene->skyColor : Color{0.53f, 0.72f, 0.9f, 1};
  glClearColor(sky.r, sky.g, sky.b, 1.f);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // Debug lines are taken once per frame and shown by every camera that is not a UI camera.
  const auto t0 = std::chrono::steady_clock::now();
  auto lines = debug::takeFrameLines(Runtime::exists() ? Time::unscaledTime() : 0.0);
  DrawList debugList;
  for (const auto& l : lines) debugList.line(l.a, l.b, l.color, false);
  im.stats.collectMs +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

  // What the draw sources show each camera, gathered before anything is drawn: a later camera's
  // opaque UI then keeps an earlier camera from shading the pixels it will cover.
  const std::vector<Camera*> cameras = Camera::drawnThisFrame();
  if (im.lists.size() < cameras.size()) im.lists.resize(cameras.size());
  const auto c0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < cameras.size(); ++i) {
    Camera::setCurrent(cameras[i]);
    im.lists[i].clear();
    for (auto& s : im.sources) s->collect(*cameras[i], im.lists[i]);
  }
  im.stats.collectMs +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count();

  for (size_t i = 0; i < cameras.size(); ++i) {
    Camera& cam = *cameras[i];
    im.covers.clear();
    for (size_t j = i + 1; j < cameras.size(); ++j)
      if (cameras[j]->clearDepthOnly && cameras[j]->rect == cam.rect)
        im.covers.push_back({cameras[j], &im.lists[j]});
    im.drawCamera(cam, im.lists[i]);
    if (!cam.orthographic && !debugList.batches().empty())
      im.drawBatches(debugList.batches(), cam.projectionMatrix() * cam.viewMatrix(), cam);
    im.endPass(Pass::Debug);
  }
  im.dropUnusedLayers();
  Camera::setCurrent(nullptr);
  glDisable(GL_SCISSOR_TEST);
  glBindVertexArray(0);
  // Mesa's threaded llvmpipe (22.3 here) now and then drops whole tiles of a frame when the
  // next frame's buffer updates and the blit overlap its rasterization; waiting for the frame
  // to finish avoids it. Hardware drivers are not made to wait unless asked (benchmarks).
  if (im.finish || im.softwareRasterizer) glFinish();
  if (++im.frames % 120 == 0) im.collectGarbage();
  im.stats.drawMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// --- read-back and PNG -----------------------------------------------------------------------

Image SceneRenderer::readPixels() const {
  Image img;
  if (!impl_->fbo && !impl_->direct) return img;
  img.width = impl_->width;
  img.height = impl_->height;
  std::vector<uint8_t> raw(size_t(img.width) * img.height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, impl_->target());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  img.pixels.resize(raw.size());
  const size_t row = size_t(img.width) * 4;
  for (int y = 0; y < img.height; ++y)
    std::copy_n(&raw[size_t(y) * row], row, &img.pixels[size_t(img.height - 1 - y) * row]);
  return img;
}

bool writePng(const std::string& path, const Image& image) {
  // The pixel count is checked against the size because the PNG writer is given a bare pointer and
  // would read past a short buffer.
  if (image.width < 1 || image.height < 1 || image.pixels.size() < size_t(image.width) * image.height * 4) {
    log::error("screenshot: nothing to write to " + path);
    return false;
  }
  // Four channels, with rows following each other without gaps, so the stride is width * 4 bytes.
  // The function returns 0 on failure.
  if (!stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4)) {
    log::error("screenshot: cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace ls::render
