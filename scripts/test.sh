#!/usr/bin/env bash
# Builds everything in the default preset and runs every test.
# Usage: scripts/test.sh            (installs what is missing first)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
JOBS="${JOBS:-$(nproc)}"
# The compiler cache (outside the checkout) is shared by every clone: paths below the root count as relative.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS"

# Tests that need a PostgreSQL server get a throwaway cluster on a loopback port.
if [[ -x scripts/pg-throwaway.sh && -z "${LONGSHOT_TEST_PG_URL:-}" ]]; then
  # shellcheck disable=SC1091
  source scripts/pg-throwaway.sh start
  trap 'scripts/pg-throwaway.sh stop' EXIT
fi

ctest --preset default -j "$JOBS"

# --- the browser build ---------------------------------------------------------------------------
# The game for browsers (its wasm libraries cached outside the checkout) and its browser test.
scripts/web-test.sh
