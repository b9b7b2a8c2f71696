#!/usr/bin/env bash
# Builds the game and runs it. Extra arguments go to the game executable.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
JOBS="${JOBS:-$(nproc)}"
cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS" --target longshot

exec build/bin/longshot "$@"
