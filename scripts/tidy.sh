#!/usr/bin/env bash
# Runs the checked-in .clang-tidy over the game's and the server's own sources (every library
# folder and apps/; the suites in tests/, bench/ and fuzz/ are left out to keep CI lean), one
# clang-tidy per source file of the build's compile_commands.json, JOBS at a time. Any finding
# fails the run.
# Usage: scripts/tidy.sh [BUILD_DIR]    (default: build/, configured by the default preset)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${1:-build}"
JOBS="${JOBS:-$(nproc)}"

if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "tidy: $build/compile_commands.json is missing; configure first (cmake --preset default)" >&2
  exit 2
fi
command -v clang-tidy >/dev/null || { echo "tidy: clang-tidy is not installed (scripts/install-deps.sh)" >&2; exit 2; }

folders='core|engine|uikit|util|net|server|sim|game_view|pool|sound|ui|app|battle|verify|apps'
mapfile -t files < <(python3 - "$build/compile_commands.json" "$root" "$folders" <<'PY'
import json, re, sys
db, root, folders = sys.argv[1], sys.argv[2], sys.argv[3]
ours = re.compile("^" + re.escape(root) + "/(" + folders + ")/")
print("\n".join(sorted({e["file"] for e in json.load(open(db)) if ours.match(e["file"])})))
PY
)
if [[ ${#files[@]} -eq 0 ]]; then
  echo "tidy: no sources of ours in $build/compile_commands.json" >&2
  exit 2
fi

start=$SECONDS
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# Findings in our headers count too; the standard library's and other libraries' do not.
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$JOBS" clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
    --header-filter="^$root/($folders)/" >"$log" 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
if [[ $status -ne 0 ]]; then
  echo "tidy: findings in the sources above (${#files[@]} files, $((SECONDS - start)) s)" >&2
  exit 1
fi
echo "tidy: ${#files[@]} files clean in $((SECONDS - start)) s"
