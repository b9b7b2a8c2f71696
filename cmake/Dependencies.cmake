# Every third-party library the project uses is found once, here. Folders link the imported
# targets these packages define themselves (SDL2::SDL2, OpenSSL::Crypto, CURL::libcurl,
# SQLite::SQLite3, PostgreSQL::PostgreSQL, nlohmann_json::nlohmann_json, Threads::Threads) or
# that pkg-config makes (PkgConfig::EPOXY, ::STB, ::LZ4, ::NETTLE). Bullet and Recast/Detour
# ship no usable CMake package, so they get targets of ours: ls::dep::bullet, ls::dep::recast.
#
# The browser build (EMSCRIPTEN) finds the game's libraries in the prefix scripts/web-deps.sh
# built (the web toolchain puts it on the search paths); it has no server, no libcurl (the
# browser's fetch carries requests) and no libepoxy (WebGL2's functions are linked directly).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

find_package(SDL2 REQUIRED CONFIG)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
# The payload codec's AES and MD5, the same library in the desktop and the browser build.
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
if(NOT EMSCRIPTEN)
  pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
  find_package(OpenSSL 3 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(PostgreSQL REQUIRED)
  # The server's pages send their JSON gzip-compressed.
  find_package(ZLIB REQUIRED)
endif()

add_library(ls_dep_bullet INTERFACE)
if(EMSCRIPTEN)
  # The browser build has the collision half only (BulletCollision, LinearMath).
  find_path(BULLET_INCLUDE_DIRS btBulletCollisionCommon.h PATH_SUFFIXES bullet REQUIRED)
  find_library(BULLET_COLLISION_LIB BulletCollision REQUIRED)
  find_library(BULLET_MATH_LIB LinearMath REQUIRED)
  target_link_libraries(ls_dep_bullet INTERFACE ${BULLET_COLLISION_LIB} ${BULLET_MATH_LIB})
else()
  # Bullet's own CMake config uses relative paths; the module that ships with CMake works.
  find_package(Bullet REQUIRED)
  target_link_libraries(ls_dep_bullet INTERFACE BulletCollision LinearMath)
endif()
target_include_directories(ls_dep_bullet SYSTEM INTERFACE ${BULLET_INCLUDE_DIRS})
add_library(ls::dep::bullet ALIAS ls_dep_bullet)

# Recast/Detour ship neither a CMake config nor a pkg-config file.
find_path(RECAST_INCLUDE_DIR Recast.h PATH_SUFFIXES recastnavigation REQUIRED)
find_library(RECAST_LIB Recast REQUIRED)
find_library(DETOUR_LIB Detour REQUIRED)
find_library(DETOUR_CROWD_LIB DetourCrowd REQUIRED)
add_library(ls_dep_recast INTERFACE)
target_include_directories(ls_dep_recast SYSTEM INTERFACE ${RECAST_INCLUDE_DIR})
target_link_libraries(ls_dep_recast INTERFACE ${DETOUR_CROWD_LIB} ${DETOUR_LIB} ${RECAST_LIB})
add_library(ls::dep::recast ALIAS ls_dep_recast)
