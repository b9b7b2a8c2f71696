#!/usr/bin/env bash
# Takes the README's pictures again (docs/pictures, half size): the role selection in the real
# window under Xvfb, the battles from the offscreen screenshot tests. Run it after a change of
# what a player sees; both suites check their key pixels while they take them.
# Usage: scripts/take-pictures.sh
set -euo pipefail
case "${1:-}" in
  "") ;;
  -h | --help)
    sed -n '2,/^# Usage/p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: scripts/take-pictures.sh" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."

JOBS="${JOBS:-$(nproc)}"
cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS" --target test_battle test_window longshot longshot-server >/dev/null

out=docs/pictures
mkdir -p "$out"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run() {
  "$@" >"$log" 2>&1 || {
    cat "$log"
    echo "take-pictures: $1 failed" >&2
    exit 1
  }
}
run env LS_README_PICTURES="$out" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
  build/bin/test_battle --gtest_brief=1 --gtest_filter='BattleScreenshot.*'
run env LS_README_PICTURES="$out" CI=1 build/bin/test_window --gtest_brief=1
# A 256-colour palette makes them a quarter of the size and reads the same on a web page.
if convert -version 2>/dev/null | grep -q ImageMagick; then
  for f in "$out"/*.png; do convert "$f" -dither FloydSteinberg -colors 256 "PNG8:$f"; done
fi
echo "take-pictures: $(ls "$out"/*.png | wc -l) pictures in $out ($(du -sh "$out" | cut -f1))"
