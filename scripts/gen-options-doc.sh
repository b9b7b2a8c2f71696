#!/usr/bin/env bash
# Writes the server's option table into docs/OPERATORS.md (between its "options" markers) from
# the server's own option list (longshot-server --help-markdown). Run it after adding or
# changing an option; the server tests fail while the page and the list differ.
# Usage: scripts/gen-options-doc.sh
set -euo pipefail
case "${1:-}" in
  "") ;;
  -h | --help)
    sed -n '2,/^# Usage/p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: scripts/gen-options-doc.sh" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."

JOBS="${JOBS:-$(nproc)}"
cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS" --target longshot-server >/dev/null

doc=docs/OPERATORS.md
table=$(mktemp)
trap 'rm -f "$table"' EXIT
build/bin/longshot-server --help-markdown >"$table"
begin='<!-- options: begin (scripts/gen-options-doc.sh writes this table) -->'
end='<!-- options: end -->'
grep -qxF "$begin" "$doc" && grep -qxF "$end" "$doc" || { echo "gen-options-doc: no markers in $doc" >&2; exit 1; }
awk -v begin="$begin" -v end="$end" -v table="$table" '
  $0 == begin { print; while ((getline line < table) > 0) print line; skipping = 1; next }
  $0 == end { skipping = 0 }
  !skipping { print }
' "$doc" >"$doc.new"
mv "$doc.new" "$doc"
echo "gen-options-doc: wrote $(($(wc -l <"$table") - 2)) options into $doc"
