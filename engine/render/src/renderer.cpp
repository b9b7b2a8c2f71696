// The scene renderer on OpenGL ES 3.0 (or desktop GL 3.3 core, same code).
//
// Sections: shaders, GL helpers, GPU caches (meshes, textures), offscreen buffer, frame
// (cameras, mesh passes, draw sources, debug lines), read-back and PNG.
#include "ls/render/renderer.hpp"

#include <epoxy/gl.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "ls/core/log.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/render/components.hpp"
#include "ls/render/debug_draw.hpp"

namespace ls::render {

namespace {
/// GL takes offsets into the bound buffer as pointers.
const void* bufferOffset(size_t bytes) {
  return reinterpret_cast<const void*>(bytes);  // NOLINT(performance-no-int-to-ptr)
}
}  // namespace

// --- shaders ---------------------------------------------------------------------------------

namespace {

const char* const kLitVertex = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
uniform mat4 uMvp;
uniform mat3 uNormalMat;
out vec3 vNormal;
out vec2 vUv;
void main() {
  vNormal = uNormalMat * aNormal;
  vUv = aUv;
  gl_Position = uMvp * vec4(aPos, 1.0);
}
)";

const char* const kLitFragment = R"(
in vec3 vNormal;
in vec2 vUv;
uniform vec4 uColor;
uniform sampler2D uTex;
uniform vec4 uTexST;
uniform sampler2D uLightmap;
uniform vec4 uLmST;
uniform float uUseLightmap;
uniform float uUnlit;
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uAmbient;
out vec4 fragColor;
void main() {
  vec4 base = uColor * texture(uTex, vUv * uTexST.xy + uTexST.zw);
  vec3 rgb = base.rgb;
  if (uUnlit < 0.5) {
    vec3 n = normalize(vNormal);
    float diffuse = max(dot(n, -uLightDir), 0.0);
    // A little light from the sky on upward faces keeps shadowed sides from going flat.
    float sky = 0.15 * (n.y * 0.5 + 0.5);
    rgb = base.rgb * (uAmbient + uLightColor * diffuse + vec3(sky));
  }
  if (uUseLightmap > 0.5) rgb *= texture(uLightmap, vUv * uLmST.xy + uLmST.zw).rgb;
  fragColor = vec4(rgb, base.a);
}
)";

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

const char* const kFlatFragment = R"(
in vec2 vUv;
in vec4 vColor;
in vec2 vWorld;
uniform sampler2D uTex;
uniform vec4 uClip;
uniform float uUseClip;
out vec4 fragColor;
void main() {
  if (uUseClip > 0.5 && (vWorld.x < uClip.x || vWorld.y < uClip.y || vWorld.x > uClip.z || vWorld.y > uClip.w))
    discard;
  fragColor = vColor * texture(uTex, vUv);
}
)";

// --- GL helpers ------------------------------------------------------------------------------

GLuint compile(GLenum kind, const std::string& source, std::string& error) {
  GLuint s = glCreateShader(kind);
  const char* src = source.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    error = std::string("shader compile failed: ") + log;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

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
  GLint mvp, normalMat, color, tex, texST, lightmap, lmST, useLightmap, unlit, lightDir, lightColor, ambient;
  void locate() {
    mvp = glGetUniformLocation(id, "uMvp");
    normalMat = glGetUniformLocation(id, "uNormalMat");
    color = glGetUniformLocation(id, "uColor");
    tex = glGetUniformLocation(id, "uTex");
    texST = glGetUniformLocation(id, "uTexST");
    lightmap = glGetUniformLocation(id, "uLightmap");
    lmST = glGetUniformLocation(id, "uLmST");
    useLightmap = glGetUniformLocation(id, "uUseLightmap");
    unlit = glGetUniformLocation(id, "uUnlit");
    lightDir = glGetUniformLocation(id, "uLightDir");
    lightColor = glGetUniformLocation(id, "uLightColor");
    ambient = glGetUniformLocation(id, "uAmbient");
  }
};

struct FlatProgram {
  GLuint id = 0;
  GLint viewProj, tex, clip, useClip;
  void locate() {
    viewProj = glGetUniformLocation(id, "uViewProj");
    tex = glGetUniformLocation(id, "uTex");
    clip = glGetUniformLocation(id, "uClip");
    useClip = glGetUniformLocation(id, "uUseClip");
  }
};

// --- GPU caches ------------------------------------------------------------------------------

struct GpuMesh {
  std::weak_ptr<const Mesh> source;
  uint64_t version = 0;
  GLuint vao = 0, vbo = 0, ibo = 0;
};

struct GpuTexture {
  std::weak_ptr<const Texture> source;
  uint64_t version = 0;
  GLuint id = 0;
};

/// Bounding-sphere test against the six planes of a view-projection matrix.
struct Frustum {
  Vec4 planes[6];
  explicit Frustum(const Mat4& m) {
    auto row = [&](int r) { return Vec4{m.m[0][r], m.m[1][r], m.m[2][r], m.m[3][r]}; };
    const Vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    auto add = [](Vec4 a, Vec4 b, float s) {
      return Vec4{a.x + b.x * s, a.y + b.y * s, a.z + b.z * s, a.w + b.w * s};
    };
    planes[0] = add(r3, r0, 1);
    planes[1] = add(r3, r0, -1);
    planes[2] = add(r3, r1, 1);
    planes[3] = add(r3, r1, -1);
    planes[4] = add(r3, r2, 1);
    planes[5] = add(r3, r2, -1);
    for (auto& p : planes) {
      const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
      if (len > 0) p = {p.x / len, p.y / len, p.z / len, p.w / len};
    }
  }
  bool visible(Vec3 c, float r) const {
    for (const auto& p : planes)
      if (p.x * c.x + p.y * c.y + p.z * c.z + p.w < -r) return false;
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
  float distance;
};

}  // namespace

Color Image::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return Color::clear();
  const uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
  return Color::fromRgba8(p[0], p[1], p[2], p[3]);
}

// --- the renderer ----------------------------------------------------------------------------

struct SceneRenderer::Impl {
  std::string error;
  LitProgram lit;
  FlatProgram flat;
  GLuint white = 0;
  GLuint dynVao = 0, dynVbo = 0, dynIbo = 0;
  GLuint fbo = 0, colorRb = 0, depthRb = 0;
  int width = 0, height = 0;
  bool finish = false;
  bool softwareRasterizer = false;
  FrameStats stats;
  std::unordered_map<const Mesh*, GpuMesh> meshes;
  std::unordered_map<const Texture*, GpuTexture> textures;
  std::vector<std::shared_ptr<DrawSource>> sources;
  std::vector<DrawItem> opaque, transparent;
  DrawList list;
  uint64_t frames = 0;

  bool init();
  void destroy();
  void ensureTarget(int w, int h);
  GpuMesh* gpuMesh(const std::shared_ptr<const Mesh>& mesh);
  GLuint gpuTexture(const std::shared_ptr<const Texture>& tex);
  void collectGarbage();
  void drawCamera(Camera& cam, const std::vector<MeshRenderer*>& renderers);
  void drawItem(const DrawItem& item, const Mat4& viewProj);
  void drawBatches(const std::vector<DrawBatch>& batches, const Mat4& viewProj);
  // Per-frame scene lighting.
  Vec3 lightDir;
  Color lightColor;
  Color ambient;
  std::vector<std::shared_ptr<Texture>> lightmaps;
};

bool SceneRenderer::Impl::init() {
  const bool desktop = epoxy_is_desktop_gl();
  const std::string header = desktop ? "#version 330 core\n" : "#version 300 es\nprecision highp float;\n";
  if (!desktop && epoxy_gl_version() < 30) {
    error = "OpenGL ES 3.0 is needed";
    return false;
  }
  if (desktop && epoxy_gl_version() < 33) {
    error = "OpenGL 3.3 is needed";
    return false;
  }
  const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  softwareRasterizer = name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe"));
  lit.id = link(header, kLitVertex, kLitFragment, error);
  if (!lit.id) return false;
  lit.locate();
  flat.id = link(header, kFlatVertex, kFlatFragment, error);
  if (!flat.id) return false;
  flat.locate();

  const uint8_t px[4] = {255, 255, 255, 255};
  glGenTextures(1, &white);
  glBindTexture(GL_TEXTURE_2D, white);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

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
  if (lit.id) glDeleteProgram(lit.id);
  if (flat.id) glDeleteProgram(flat.id);
  glDeleteTextures(1, &white);
  glDeleteVertexArrays(1, &dynVao);
  glDeleteBuffers(1, &dynVbo);
  glDeleteBuffers(1, &dynIbo);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &colorRb);
  glDeleteRenderbuffers(1, &depthRb);
}

void SceneRenderer::Impl::ensureTarget(int w, int h) {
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

GpuMesh* SceneRenderer::Impl::gpuMesh(const std::shared_ptr<const Mesh>& mesh) {
  GpuMesh& g = meshes[mesh.get()];
  // A freed mesh's address may be reused by a new one: the weak pointer tells them apart.
  if (g.vao && g.source.lock() == mesh && g.version == mesh->version) return &g;
  if (g.vao && g.source.expired()) {
    // Another mesh at a freed mesh's address: start from new GL objects rather than respecify
    // the old ones.
    glDeleteVertexArrays(1, &g.vao);
    glDeleteBuffers(1, &g.vbo);
    glDeleteBuffers(1, &g.ibo);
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
  data.reserve(mesh->positions.size() * 8);
  for (size_t i = 0; i < mesh->positions.size(); ++i) {
    const Vec3 p = mesh->positions[i];
    const Vec3 n = i < mesh->normals.size() ? mesh->normals[i] : Vec3::up();
    const Vec2 uv = i < mesh->uvs.size() ? mesh->uvs[i] : Vec2{};
    data.insert(data.end(), {p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y});
  }
  glBindVertexArray(g.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh->indices.size() * sizeof(uint32_t)),
               mesh->indices.data(), GL_STATIC_DRAW);
  for (GLuint a = 0; a < 3; ++a) glEnableVertexAttribArray(a);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float), nullptr);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float), bufferOffset(3 * sizeof(float)));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 8 * sizeof(float), bufferOffset(6 * sizeof(float)));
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
                  tex->linearFilter ? (pot ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR) : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, tex->linearFilter ? GL_LINEAR : GL_NEAREST);
  const GLint wrap = tex->repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  return g.id;
}

void SceneRenderer::Impl::collectGarbage() {
  for (auto it = meshes.begin(); it != meshes.end();) {
    if (it->second.source.expired()) {
      glDeleteVertexArrays(1, &it->second.vao);
      glDeleteBuffers(1, &it->second.vbo);
      glDeleteBuffers(1, &it->second.ibo);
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

void SceneRenderer::Impl::drawItem(const DrawItem& it, const Mat4& viewProj) {
  const Mat4 mvp = viewProj * it.world;
  glUniformMatrix4fv(lit.mvp, 1, GL_FALSE, &mvp.m[0][0]);
  // Normals need the inverse transpose so that scaled boxes stay lit correctly.
  const Mat4 inv = it.world.inverse();
  float nm[9];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) nm[c * 3 + r] = inv.m[r][c];
  glUniformMatrix3fv(lit.normalMat, 1, GL_FALSE, nm);
  const Material& mat = *it.material;
  glUniform4f(lit.color, mat.color.r, mat.color.g, mat.color.b, mat.color.a);
  glUniform4f(lit.texST, mat.textureScale.x, mat.textureScale.y, mat.textureOffset.x, mat.textureOffset.y);
  glUniform1f(lit.unlit, mat.unlit ? 1.f : 0.f);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, mat.texture.empty() ? white : gpuTexture(Texture::load(mat.texture)));
  const int lm = it.renderer->lightmapIndex;
  const bool useLm = lm >= 0 && size_t(lm) < lightmaps.size() && lightmaps[size_t(lm)];
  glUniform1f(lit.useLightmap, useLm ? 1.f : 0.f);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, useLm ? gpuTexture(lightmaps[size_t(lm)]) : white);
  const Vec2 ls = it.renderer->lightmapScale, lo = it.renderer->lightmapOffset;
  glUniform4f(lit.lmST, ls.x, ls.y, lo.x, lo.y);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(it.gpu->vao);
  glDrawElements(GL_TRIANGLES, GLsizei(it.submesh.indexCount), GL_UNSIGNED_INT,
                 bufferOffset(size_t(it.submesh.firstIndex) * sizeof(uint32_t)));
  ++stats.drawCalls;
  stats.triangles += it.submesh.indexCount / 3;
}

void SceneRenderer::Impl::drawBatches(const std::vector<DrawBatch>& batches, const Mat4& viewProj) {
  if (batches.empty()) return;
  glUseProgram(flat.id);
  glUniformMatrix4fv(flat.viewProj, 1, GL_FALSE, &viewProj.m[0][0]);
  glUniform1i(flat.tex, 0);
  glBindVertexArray(dynVao);
  glBindBuffer(GL_ARRAY_BUFFER, dynVbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, dynIbo);
  glActiveTexture(GL_TEXTURE0);
  for (const DrawBatch& b : batches) {
    if (b.vertices.empty() || b.indices.empty()) continue;
    bool valid = true;
    for (uint32_t i : b.indices) valid = valid && i < b.vertices.size();
    if (!valid) {
      log::error("render: a draw batch indexes past its vertices; skipped");
      continue;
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
    glUniform1f(flat.useClip, b.clipped ? 1.f : 0.f);
    glUniform4f(flat.clip, b.clip.x, b.clip.y, b.clip.z, b.clip.w);
    glBindTexture(GL_TEXTURE_2D, gpuTexture(b.texture));
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(b.vertices.size() * sizeof(DrawVertex)), b.vertices.data(),
                 GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(b.indices.size() * sizeof(uint32_t)), b.indices.data(),
                 GL_STREAM_DRAW);
    const bool lines = b.primitive == DrawBatch::Primitive::Lines;
    glDrawElements(lines ? GL_LINES : GL_TRIANGLES, GLsizei(b.indices.size()), GL_UNSIGNED_INT, nullptr);
    ++stats.drawCalls;
    if (!lines) stats.triangles += b.indices.size() / 3;
  }
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
}

void SceneRenderer::Impl::drawCamera(Camera& cam, const std::vector<MeshRenderer*>& renderers) {
  Camera::setCurrent(&cam);
  ++stats.cameras;
  // Viewport in buffer pixels, clipped to the buffer (a rectangle may reach outside 0..1).
  const Rect r = cam.rect;
  const int x0 = std::clamp(int(std::lround(r.x * float(width))), 0, width);
  const int y0 = std::clamp(int(std::lround(r.y * float(height))), 0, height);
  const int x1 = std::clamp(int(std::lround((r.x + r.width) * float(width))), 0, width);
  const int y1 = std::clamp(int(std::lround((r.y + r.height) * float(height))), 0, height);
  if (x1 <= x0 || y1 <= y0) return;
  glViewport(x0, y0, x1 - x0, y1 - y0);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, y0, x1 - x0, y1 - y0);
  glDepthMask(GL_TRUE);
  if (cam.clearDepthOnly) {
    glClear(GL_DEPTH_BUFFER_BIT);
  } else {
    const Color c = cam.backgroundColor;
    glClearColor(c.r, c.g, c.b, 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  const Mat4 view = cam.viewMatrix();
  const Mat4 viewProj = cam.projectionMatrix() * view;
  const Frustum frustum(viewProj);
  const Vec3 eye = cam.object().position();

  opaque.clear();
  transparent.clear();
  for (MeshRenderer* mr : renderers) {
    if (!cam.cullingMask.contains(mr->object().layer()) || mr->sharedMaterials.empty()) continue;
    auto mesh = mr->resolvedMesh();
    if (!mesh || mesh->indices.empty()) continue;
    const Mat4 world = mr->meshToWorld();
    const Vec3 lc = (mesh->boundsMin + mesh->boundsMax) * 0.5f;
    const Vec3 half = (mesh->boundsMax - mesh->boundsMin) * 0.5f;
    const Vec3 wc = world.transformPoint(lc);
    const float sx = Vec3{world.m[0][0], world.m[0][1], world.m[0][2]}.magnitude();
    const float sy = Vec3{world.m[1][0], world.m[1][1], world.m[1][2]}.magnitude();
    const float sz = Vec3{world.m[2][0], world.m[2][1], world.m[2][2]}.magnitude();
    const float radius = half.magnitude() * std::max({sx, sy, sz});
    if (!frustum.visible(wc, radius)) {
      ++stats.meshesCulled;
      continue;
    }
    ++stats.meshesDrawn;
    GpuMesh* gpu = gpuMesh(mesh);
    const size_t subs = mesh->submeshes.size();
    for (size_t i = 0; i < mr->sharedMaterials.size(); ++i) {
      const Material* mat = mr->sharedMaterials[i].get();
      if (!mat || subs == 0) continue;
      DrawItem item{
          mr, mesh.get(), gpu, world, mat, mesh->submeshes[std::min(i, subs - 1)], distance(eye, wc)};
      (mat->transparent() ? transparent : opaque).push_back(item);
    }
  }
  // Opaque: grouped by mesh to keep buffer switches down; transparent: back to front.
  std::sort(opaque.begin(), opaque.end(),
            [](const DrawItem& a, const DrawItem& b) { return a.mesh < b.mesh; });
  std::sort(transparent.begin(), transparent.end(),
            [](const DrawItem& a, const DrawItem& b) { return a.distance > b.distance; });

  glUseProgram(lit.id);
  glUniform1i(lit.tex, 0);
  glUniform1i(lit.lightmap, 1);
  glUniform3f(lit.lightDir, lightDir.x, lightDir.y, lightDir.z);
  glUniform3f(lit.lightColor, lightColor.r, lightColor.g, lightColor.b);
  glUniform3f(lit.ambient, ambient.r, ambient.g, ambient.b);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_BLEND);
  for (const DrawItem& it : opaque) drawItem(it, viewProj);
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

  const auto t0 = std::chrono::steady_clock::now();
  list.clear();
  for (auto& s : sources) s->collect(cam, list);
  stats.collectMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  drawBatches(list.batches(), viewProj);
}

// --- SceneRenderer ---------------------------------------------------------------------------

SceneRenderer::SceneRenderer() : impl_(std::make_unique<Impl>()) {
  if (!impl_->init()) log::error("render: " + impl_->error);
}

SceneRenderer::~SceneRenderer() {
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
  return impl_->fbo;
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
  width = std::clamp(width, 1, Texture::kMaxSide);
  height = std::clamp(height, 1, Texture::kMaxSide);
  im.ensureTarget(width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, im.fbo);

  // Scene lighting: the first enabled light, or a default sun; ambient from the scene.
  Scene* scene = scenes::active();
  im.ambient = scene ? scene->ambient : Color{0.4f, 0.4f, 0.45f, 1};
  im.lightDir = Vec3{0.35f, -0.8f, 0.45f}.normalized();
  im.lightColor = Color{0.75f, 0.72f, 0.68f, 1};
  for (Light* l : findComponents<Light>())
    if (l->isActiveAndEnabled()) {
      im.lightDir = l->object().forward().normalized();
      im.lightColor =
          Color{l->color.r * l->intensity, l->color.g * l->intensity, l->color.b * l->intensity, 1};
      break;
    }
  im.lightmaps.clear();
  for (const auto& e : render_settings::lightmaps())
    im.lightmaps.push_back(e.color.empty() ? nullptr : resources::load<Texture>(e.color));

  std::vector<MeshRenderer*> renderers;
  for (MeshRenderer* mr : findComponents<MeshRenderer>())
    if (mr->isActiveAndEnabled()) renderers.push_back(mr);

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

  for (Camera* cam : Camera::drawnThisFrame()) {
    im.drawCamera(*cam, renderers);
    if (!cam->orthographic && !debugList.batches().empty())
      im.drawBatches(debugList.batches(), cam->projectionMatrix() * cam->viewMatrix());
  }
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
  if (!impl_->fbo) return img;
  img.width = impl_->width;
  img.height = impl_->height;
  std::vector<uint8_t> raw(size_t(img.width) * img.height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, impl_->fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  img.pixels.resize(raw.size());
  const size_t row = size_t(img.width) * 4;
  for (int y = 0; y < img.height; ++y)
    std::copy_n(&raw[size_t(y) * row], row, &img.pixels[size_t(img.height - 1 - y) * row]);
  return img;
}

bool writePng(const std::string& path, const Image& image) {
  if (image.width < 1 || image.height < 1 || image.pixels.size() < size_t(image.width) * image.height * 4) {
    log::error("screenshot: nothing to write to " + path);
    return false;
  }
  if (!stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4)) {
    log::error("screenshot: cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace ls::render
