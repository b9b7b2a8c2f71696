#!/bin/sh
# expect-exit.sh STATUS PATTERN PROGRAM [ARGS...]
# Runs PROGRAM and passes when it exits with STATUS and its output (stdout and stderr) matches
# the extended regular expression PATTERN; otherwise shows what it got.
status=$1
pattern=$2
shift 2
out=$("$@" 2>&1)
got=$?
if [ "$got" -ne "$status" ]; then
  printf 'exit status %s, wanted %s; output:\n%s\n' "$got" "$status" "$out"
  exit 1
fi
if ! printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
  printf 'output does not match "%s":\n%s\n' "$pattern" "$out"
  exit 1
fi
