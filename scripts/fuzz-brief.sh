#!/usr/bin/env bash
# Runs every fuzz_* target in a build's bin folder for a short while each.
# Usage: scripts/fuzz-brief.sh <bindir> <seconds>
# A target's seed corpus is fuzz/<name>/corpus/ (copied, so the checked-in seeds stay as they
# are); a crashing input is kept in <bindir>/fuzz-artifacts/. Exits non-zero if any target crashes, leaks or fails its own checks.
set -uo pipefail

if [[ $# -ne 2 || ! -d "$1" || ! "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 <bindir> <seconds>" >&2
  exit 2
fi
bindir=$1
seconds=$2
root="$(cd "$(dirname "$0")/.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shopt -s nullglob
targets=("$bindir"/fuzz_*)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "no fuzz_* targets in $bindir" >&2
  exit 2
fi

failed=()
for target in "${targets[@]}"; do
  [[ -x "$target" && -f "$target" ]] || continue
  name=$(basename "$target")
  name=${name#fuzz_}
  corpus="$work/$name"
  mkdir -p "$corpus" "$work/artifacts-$name"
  if [[ -d "$root/fuzz/$name/corpus" ]]; then cp "$root/fuzz/$name/corpus/"* "$corpus/" 2>/dev/null; fi
  echo "== $name (${seconds}s)"
  if "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/artifacts-$name/" \
      "$corpus" >"$work/$name.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$name.log" | sed 's/^/   /'
  else
    echo "   FAILED; last lines of its log:"
    tail -n 30 "$work/$name.log" | sed 's/^/   /'
    for a in "$work/artifacts-$name/"*; do
      mkdir -p "$bindir/fuzz-artifacts"
      cp "$a" "$bindir/fuzz-artifacts/" && echo "   input kept as $bindir/fuzz-artifacts/$(basename "$a")"
    done
    failed+=("$name")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "crashed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ran clean"
