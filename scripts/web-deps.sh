#!/usr/bin/env bash
# Builds the browser build's third-party libraries for wasm from Debian's source packages, into a
# cache outside the checkout, and prints the folder that holds them (include/, lib/).
#
#   scripts/web-deps.sh              # build what is missing, print the prefix
#   scripts/web-deps.sh --check      # print the prefix when it is complete, else fail (no network)
#
# The prefix is <cache>/<key>: <cache> is $LONGSHOT_WEB_CACHE, else $XDG_CACHE_HOME/longshot-web,
# else ~/.cache/longshot-web; <key> is a digest of the pinned source versions below, the
# emscripten version and RECIPE (raise it when a build step below changes), so a new version or
# recipe builds anew beside the old and a warm cache costs nothing. Each library's step is
# stamped when done: an interrupted build resumes where it stopped. Sources come through a private apt configuration with
# deb-src for bookworm (no root needed, the system's sources are left alone). Progress goes to
# standard error; the one line on standard output is the prefix.
set -euo pipefail

usage() {
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
}
check_only=0
case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
  --check) check_only=1 ;;
  "") ;;
  *)
    echo "web-deps.sh: unknown argument $1 (see --help)" >&2
    exit 2
    ;;
esac
[[ $# -le 1 ]] || {
  echo "web-deps.sh: one argument at most (see --help)" >&2
  exit 2
}

# Debian bookworm's versions; a point release that replaces one fails the fetch with a message.
declare -A VERSION=(
  [libsdl2]=2.26.5+dfsg-1
  [bullet]=3.24+dfsg-2
  [recastnavigation]=1.5.1+git20210215.e75adf8-1
  [lz4]=1.9.4-1
  [nettle]=3.8.1-2
  [libstb]=0.0~git20220908.8b5f1f3+ds-1
  [nlohmann-json3]=3.11.2-2
)
RECIPE=1
PACKAGES=(libsdl2 bullet recastnavigation lz4 nettle libstb nlohmann-json3)

log() { echo "web-deps: $*" >&2; }

command -v emcc >/dev/null || {
  log "emcc is missing: scripts/install-deps.sh installs emscripten"
  exit 1
}
# Debian's emscripten needs its JavaScript modules (acorn) on node's path to link.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
em_version=$(cat /usr/share/emscripten/emscripten-version.txt 2>/dev/null | tr -d '"' || emcc -dumpversion)
cache=${LONGSHOT_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/longshot-web}
key=$(
  {
    echo "emscripten $em_version recipe $RECIPE"
    for p in "${PACKAGES[@]}"; do echo "$p ${VERSION[$p]}"; done
  } | sha256sum | cut -c1-16
)
prefix=$cache/deps-$key
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi
if ((check_only)); then
  log "no complete dependency build at $prefix (run scripts/web-deps.sh)"
  exit 1
fi

started=$SECONDS
jobs=${LONGSHOT_WEB_JOBS:-$(nproc)}
((jobs > 6)) && jobs=6
work=$cache/work-$key
mkdir -p "$work" "$prefix/include" "$prefix/lib/pkgconfig"

# --- sources -----------------------------------------------------------------------------------

apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/parts.d"
echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt_dir/sources.list"
APT=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir" -o Debug::NoLocking=1
  -o APT::Sandbox::User=root -q)
if [[ -z $(find "$apt_dir/lists" -name '*Sources*' -mmin -1440 2>/dev/null | head -1) ]]; then
  log "reading Debian's source lists"
  apt-get "${APT[@]}" update >&2
fi
mkdir -p "$cache/src"
for p in "${PACKAGES[@]}"; do
  v=${VERSION[$p]}
  upstream=${v#*:}
  upstream=${upstream%-*}
  dir=$cache/src/$p-$upstream
  if [[ ! -f $dir/.unpacked ]]; then
    log "fetching $p $v"
    rm -rf "$dir" "$cache/src/fetch-$p"
    mkdir -p "$cache/src/fetch-$p"
    (cd "$cache/src/fetch-$p" && apt-get "${APT[@]}" source "$p=$v" >&2) || {
      log "cannot fetch $p $v from Debian (has a point release replaced it? update VERSION in $0)"
      exit 1
    }
    unpacked=$(find "$cache/src/fetch-$p" -mindepth 1 -maxdepth 1 -type d | head -1)
    mv "$unpacked" "$dir"
    rm -rf "$cache/src/fetch-$p"
    touch "$dir/.unpacked"
  fi
done
src() { echo "$cache/src/$1-$(v=${VERSION[$1]} && v=${v%-*} && echo "${v#*:}")"; }

# No fused multiply-adds, as in the game's own code: the libraries compute what the desktop's do.
export CFLAGS="-O2 -ffp-contract=off"
export CXXFLAGS="-O2 -ffp-contract=off"
cmake_build() { # name source-dir [cmake args...]
  local name=$1 source=$2
  shift 2
  emcmake cmake -S "$source" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$work/$name.log" 2>&1 ||
    {
      tail -30 "$work/$name.log" >&2
      exit 1
    }
}
# step NAME: false when NAME is already built into the prefix (see done_step).
step() {
  [[ ! -f $prefix/.done-$1 ]] && log "building $1"
}
done_step() { touch "$prefix/.done-$1"; }
fail_log() {
  tail -30 "$1" >&2
  exit 1
}
pc() { # name version libs [cflags]
  cat >"$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
Name: $1
Description: $1 for wasm
Version: $2
Libs: -L\${prefix}/lib $3
Cflags: -I\${prefix}/include${4:-}
EOF
}

# --- SDL2: video, events, audio; no threads (the browser build has none) --------------------------

if step sdl2; then
  cmake_build sdl2 "$(src libsdl2)" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_THREADS=OFF
  cmake --build "$work/sdl2" -j "$jobs" --target install >>"$work/sdl2.log" 2>&1 || fail_log "$work/sdl2.log"
  done_step sdl2
fi

# --- Bullet: the collision library and its math only ----------------------------------------------

if step bullet; then
  cmake_build bullet "$(src bullet)" -DBUILD_BULLET3=OFF -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF \
    -DBUILD_CPU_DEMOS=OFF -DBUILD_OPENGL3_DEMOS=OFF -DBUILD_BULLET2_DEMOS=OFF -DBUILD_PYBULLET=OFF \
    -DINSTALL_LIBS=OFF -DUSE_GRAPHICAL_BENCHMARK=OFF
  cmake --build "$work/bullet" -j "$jobs" --target BulletCollision LinearMath >>"$work/bullet.log" 2>&1 ||
    fail_log "$work/bullet.log"
  (cd "$(src bullet)/src" && find . -name '*.h' -exec install -D -m 644 {} "$prefix/include/bullet/{}" \;)
  find "$work/bullet" \( -name libBulletCollision.a -o -name libLinearMath.a \) -exec cp {} "$prefix/lib/" \;
  done_step bullet
fi

# --- Recast/Detour --------------------------------------------------------------------------------

if step recast; then
  cmake_build recast "$(src recastnavigation)" -DRECASTNAVIGATION_DEMO=OFF -DRECASTNAVIGATION_TESTS=OFF \
    -DRECASTNAVIGATION_EXAMPLES=OFF
  cmake --build "$work/recast" -j "$jobs" --target install >>"$work/recast.log" 2>&1 || fail_log "$work/recast.log"
  done_step recast
fi

# --- lz4: the block format's four sources ---------------------------------------------------------

if step lz4; then
  (
    cd "$(src lz4)/lib"
    mkdir -p "$work/lz4"
    for f in lz4 lz4hc lz4frame xxhash; do emcc $CFLAGS -c $f.c -o "$work/lz4/$f.o"; done
    emar rcs "$prefix/lib/liblz4.a" "$work"/lz4/*.o
    cp lz4.h lz4hc.h lz4frame.h "$prefix/include/"
  ) >"$work/lz4.log" 2>&1 || fail_log "$work/lz4.log"
  pc liblz4 1.9.4 -llz4
  done_step lz4
fi

# --- nettle: AES and MD5 for the payload codec, without the public-key half (no GMP) --------------

if step nettle; then
  (
    mkdir -p "$work/nettle" && cd "$work/nettle"
    emconfigure "$(src nettle)/configure" --host=wasm32-unknown-emscripten --prefix="$prefix" \
      --disable-shared --disable-public-key --disable-assembler --disable-openssl --disable-documentation \
      --disable-fat --disable-gcov
    emmake make -j "$jobs" libnettle.a
    # Its install rules would run autoheader; the library and its headers are all it takes.
    mkdir -p "$prefix/include/nettle"
    cp "$(src nettle)"/*.h "$prefix/include/nettle/"
    cp ./*.h "$prefix/include/nettle/"
    cp libnettle.a "$prefix/lib/"
  ) >"$work/nettle.log" 2>&1 || fail_log "$work/nettle.log"
  pc nettle 3.8.1 -lnettle
  done_step nettle
fi

# --- stb: the image, image-writer, font and Vorbis decoders Debian's libstb carries ---------------

if step stb; then
(
  mkdir -p "$prefix/include/stb" "$work/stb"
  cp "$(src libstb)"/stb_image.h "$(src libstb)"/stb_image_write.h "$(src libstb)"/stb_truetype.h \
    "$prefix/include/stb/"
  cp "$(src libstb)"/stb_vorbis.c "$prefix/include/stb/stb_vorbis.h"
  cat >"$work/stb/stb.c" <<'EOF'
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"
#include "stb_vorbis.h"
EOF
  emcc $CFLAGS -I"$prefix/include/stb" -c "$work/stb/stb.c" -o "$work/stb/stb.o"
  emar rcs "$prefix/lib/libstb.a" "$work/stb/stb.o"
) >"$work/stb.log" 2>&1 || fail_log "$work/stb.log"
pc stb 0.0 -lstb /stb
done_step stb
fi

# --- nlohmann's JSON: headers and its CMake package -----------------------------------------------

if step json; then
  cmake_build json "$(src nlohmann-json3)" -DJSON_BuildTests=OFF -DJSON_Install=ON
  cmake --build "$work/json" --target install >>"$work/json.log" 2>&1 || fail_log "$work/json.log"
  done_step json
fi

rm -rf "$work"
{
  echo "emscripten $em_version"
  for p in "${PACKAGES[@]}"; do echo "$p ${VERSION[$p]}"; done
} >"$prefix/versions.txt"
touch "$prefix/.complete"
log "built in $((SECONDS - started)) s into $prefix"
echo "$prefix"
