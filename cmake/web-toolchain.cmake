# The browser build: Debian's emscripten, with the game's libraries for wasm from
# scripts/web-deps.sh (built on the first configure into a cache outside the checkout; a warm
# cache costs a check). `cmake --preset web` uses this file.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

if(NOT LONGSHOT_WEB_DEPS)
  get_filename_component(_ls_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  execute_process(COMMAND "${_ls_root}/scripts/web-deps.sh" OUTPUT_VARIABLE _ls_deps
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _ls_rc)
  if(NOT _ls_rc EQUAL 0 OR NOT IS_DIRECTORY "${_ls_deps}")
    message(FATAL_ERROR "scripts/web-deps.sh could not build the browser build's libraries")
  endif()
  set(LONGSHOT_WEB_DEPS "${_ls_deps}" CACHE PATH "The wasm libraries scripts/web-deps.sh built")
endif()

# Ahead of the sysroot, which carries a CMake package of emscripten's own SDL2 port (not built here).
list(PREPEND CMAKE_FIND_ROOT_PATH "${LONGSHOT_WEB_DEPS}")
list(PREPEND CMAKE_PREFIX_PATH "${LONGSHOT_WEB_DEPS}")
# Only the wasm libraries' pkg-config files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${LONGSHOT_WEB_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Debian's emscripten links only with its JavaScript modules (acorn) on node's path.
set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
