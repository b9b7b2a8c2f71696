#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: packages already present are skipped; sudo is used only when not root.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config clang-format clang-tidy ccache
  libsdl2-dev libepoxy-dev libgl1-mesa-dri libegl-mesa0 libstb-dev fonts-dejavu-core
  libbullet-dev librecast-dev liblz4-dev libssl-dev nettle-dev nlohmann-json3-dev
  libcurl4-openssl-dev libsqlite3-dev libpq-dev postgresql zlib1g-dev
  libboost-dev
  # The server's verifier processes lock themselves down with a system-call filter.
  libseccomp-dev
  # systemd-analyze rates the example unit's lock-down (it works on the file, nothing runs).
  systemd
  libgtest-dev libgmock-dev libbenchmark-dev
  # The window tests: a virtual X server, the X test extension for real input events, and
  # xdotool to play the game by hand the same way.
  xvfb libx11-dev libxtst-dev xdotool
  # The server's proxy test puts a real reverse proxy of each kind in front of it.
  nginx haproxy
  # scripts/cluster.sh (the cluster test's) asks each server's /health with curl.
  curl
  # The browser build: emscripten, what scripts/web-deps.sh needs to fetch and build Debian's
  # sources for wasm (dpkg-source, make, m4), the page's brotli copies, its sounds' Vorbis
  # encoder (oggenc), and the browser test's headless Chromium.
  emscripten dpkg-dev make m4 xz-utils python3 brotli vorbis-tools chromium
)
# The sanitizer build (the "asan" preset: the tests under ASan and UBSan, and the fuzz
# targets) uses clang and its sanitizer and libFuzzer runtimes.
PACKAGES+=(clang libclang-rt-14-dev)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [[ "$(id -u)" != "0" ]]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The packaged proxies start system services; the tests run their own instances.
$SUDO systemctl disable --now nginx haproxy >/dev/null 2>&1 || true
