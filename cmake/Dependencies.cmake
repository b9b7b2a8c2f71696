# Every third-party library the project uses is found once, here. Folders link the imported
# targets these packages define themselves (SDL2::SDL2, OpenSSL::Crypto, CURL::libcurl,
# SQLite::SQLite3, PostgreSQL::PostgreSQL, nlohmann_json::nlohmann_json, Threads::Threads) or
# that pkg-config makes (PkgConfig::EPOXY, ::STB, ::LZ4). Bullet and Recast/Detour
# ship no usable CMake package, so they get targets of ours: ls::dep::bullet, ls::dep::recast.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

find_package(SDL2 REQUIRED CONFIG)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PostgreSQL REQUIRED)

# Bullet's own CMake config uses relative paths; the module that ships with CMake works.
find_package(Bullet REQUIRED)
add_library(ls_dep_bullet INTERFACE)
target_include_directories(ls_dep_bullet SYSTEM INTERFACE ${BULLET_INCLUDE_DIRS})
target_link_libraries(ls_dep_bullet INTERFACE BulletCollision LinearMath)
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
