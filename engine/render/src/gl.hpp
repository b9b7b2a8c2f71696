#pragma once
// The GL entry points: libepoxy on the desktop (it finds ES 3.0 or desktop GL 3.3 at run time),
// WebGL2 in the browser, which is OpenGL ES 3.0 linked directly through emscripten's header.
#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif

namespace ls::render::gl {

/// True on desktop GL (3.3 core), false on OpenGL ES and WebGL2.
inline bool isDesktop() {
#ifdef __EMSCRIPTEN__
  return false;
#else
  return epoxy_is_desktop_gl();
#endif
}

/// The context's version as major × 10 + minor (30 for ES 3.0 and WebGL2).
inline int version() {
#ifdef __EMSCRIPTEN__
  return 30;  // the context is made as WebGL2 or not at all
#else
  return epoxy_gl_version();
#endif
}

}  // namespace ls::render::gl
