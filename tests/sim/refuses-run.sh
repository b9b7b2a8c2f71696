#!/bin/sh
# refuses-run.sh PATTERN PROGRAM [ARGS...]
# Passes when PROGRAM exits with status 1, prints nothing on standard output and exactly one line
# on standard error, matching the extended regular expression PATTERN.
pattern=$1
shift
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
"$@" >"$dir/out" 2>"$dir/err"
got=$?
lines=$(wc -l <"$dir/err")
if [ "$got" -ne 1 ] || [ -s "$dir/out" ] || [ "$lines" -ne 1 ] || ! grep -Eq -- "$pattern" "$dir/err"; then
  printf 'exit status %s (wanted 1), %s lines on standard error (wanted 1 matching "%s")\n' "$got" "$lines" "$pattern"
  printf -- '--- standard output:\n'
  cat "$dir/out"
  printf -- '--- standard error:\n'
  cat "$dir/err"
  exit 1
fi
