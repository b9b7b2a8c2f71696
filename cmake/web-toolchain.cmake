# The browser build: Debian's emscripten, with the game's libraries for wasm from
# scripts/web-deps.sh (built on the first configure into a cache outside the checkout; a warm
# cache costs a check). `cmake --preset web` uses this file.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# Asked on every configure (a warm cache answers at once), so that new pinned versions or a new
# recipe are built and found without clearing the build folder.
get_filename_component(_ls_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
execute_process(COMMAND "${_ls_root}/scripts/web-deps.sh" OUTPUT_VARIABLE _ls_deps
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _ls_rc)
if(NOT _ls_rc EQUAL 0 OR NOT IS_DIRECTORY "${_ls_deps}")
  message(FATAL_ERROR "scripts/web-deps.sh could not build the browser build's libraries")
endif()
if(DEFINED CACHE{LONGSHOT_WEB_DEPS} AND NOT "$CACHE{LONGSHOT_WEB_DEPS}" STREQUAL "${_ls_deps}")
  # Another set of libraries: what was found in the last one is looked up again.
  foreach(_ls_found IN ITEMS SDL2_DIR nlohmann_json_DIR BULLET_INCLUDE_DIRS BULLET_COLLISION_LIB BULLET_MATH_LIB
                             RECAST_INCLUDE_DIR RECAST_LIB DETOUR_LIB DETOUR_CROWD_LIB)
    unset(${_ls_found} CACHE)
  endforeach()
endif()
set(LONGSHOT_WEB_DEPS "${_ls_deps}" CACHE PATH "The wasm libraries scripts/web-deps.sh built" FORCE)

# Ahead of the sysroot, which carries a CMake package of emscripten's own SDL2 port (not built here).
list(PREPEND CMAKE_FIND_ROOT_PATH "${LONGSHOT_WEB_DEPS}")
list(PREPEND CMAKE_PREFIX_PATH "${LONGSHOT_WEB_DEPS}")
# Only the wasm libraries' pkg-config files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${LONGSHOT_WEB_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Debian's emscripten links only with its JavaScript modules (acorn) on node's path.
set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
