#!/usr/bin/env bash
# The browser build and its test: builds the wasm libraries once into the cache outside the
# checkout (scripts/web-deps.sh, through `cmake --preset web`), the game for browsers into
# build-web/, and runs tests/web/browser_test.py in headless Chromium against longshot-server
# from the desktop build (build/, which scripts/test.sh builds first).
#
#   scripts/web-test.sh            # build and test
#   scripts/web-test.sh --build    # build only
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
case "${1:-}" in
  -h | --help)
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  --build) build_only=1 ;;
  "") ;;
  *)
    echo "web-test.sh: unknown argument $1 (see --help)" >&2
    exit 2
    ;;
esac

JOBS="${JOBS:-$(nproc)}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export LONGSHOT_WEB_JOBS="${LONGSHOT_WEB_JOBS:-$JOBS}"

started=$SECONDS
cmake --preset web >/dev/null
echo "web-test: dependencies ready after $((SECONDS - started)) s"
cmake --build --preset web -j "$JOBS"
echo "web-test: browser build done after $((SECONDS - started)) s"
((build_only)) && exit 0

for f in build/bin/longshot-server build/bin/longshot-sim; do
  [[ -x $f ]] || {
    echo "web-test: $f is missing: build the desktop preset first (scripts/test.sh does)" >&2
    exit 1
  }
done
python3 tests/web/browser_test.py --build build --page build-web/play
