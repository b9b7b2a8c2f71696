#!/usr/bin/env bash
# Records the bundled run again: the runner bot on today's level, without the computer sniper,
# from cover to cover (stops and dashes make a practice hunt). Run it whenever the level or the
# simulation changes (the game version test says so); the game falls back on this run, and the
# server hands it out while its store holds no run of the version.
# Usage: scripts/record-seed-run.sh
set -euo pipefail
case "${1:-}" in
  "") ;;
  -h | --help)
    sed -n '2,/^# Usage/p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: scripts/record-seed-run.sh" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."

JOBS="${JOBS:-$(nproc)}"
cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS" --target longshot-sim >/dev/null

exec build/bin/longshot-sim record --seed 1 --no-sniper --route covers --out content/resources/Runs/SeedRun.json
