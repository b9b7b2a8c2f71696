#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the store tests, on a free loopback port.
#
#   source scripts/pg-throwaway.sh start   # exports LONGSHOT_TEST_PG_URL (and LONGSHOT_PG_THROWAWAY_DIR)
#   scripts/pg-throwaway.sh stop           # stops the cluster and removes its folder
#
# The cluster lives in a temporary folder; as root it is owned by and run as the postgres
# user (initdb refuses to run as root). The folder path is also kept in a state file under
# /tmp so that "stop" works from a new shell (LONGSHOT_PG_STATE_FILE names another one, for a
# second cluster beside the first, as the frozen-store test makes). This file is meant to be
# sourced, so it leaves the caller's shell options alone and never exits the caller's shell.

_lspg_state_file="${LONGSHOT_PG_STATE_FILE:-/tmp/longshot-pg-throwaway.state}"

_lspg_bindir() {
  local d
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [[ -x "$d/initdb" && -x "$d/pg_ctl" ]]; then
      echo "$d"
      return 0
    fi
  done
  return 1
}

# Runs a command as the cluster's owner: postgres when we are root, else ourselves.
_lspg_as_owner() {
  if [[ "$(id -u)" == "0" ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

_lspg_port_busy() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

_lspg_start() {
  local bindir dir port tries
  bindir="$(_lspg_bindir)" || { echo "pg-throwaway: no PostgreSQL server binaries found" >&2; return 1; }
  dir="$(mktemp -d /tmp/longshot-pg.XXXXXX)" || return 1
  chmod 700 "$dir"
  if [[ "$(id -u)" == "0" ]]; then chown postgres: "$dir" || return 1; fi

  if ! _lspg_as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust --no-sync -E UTF8 \
    --locale=C >"$dir/initdb.log" 2>&1; then
    echo "pg-throwaway: initdb failed, see $dir/initdb.log" >&2
    return 1
  fi

  for tries in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 30000))
    _lspg_port_busy "$port" && continue
    if _lspg_as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/log" -w \
      -o "-p $port -c listen_addresses=127.0.0.1 -k $dir -c max_connections=200" start >/dev/null; then
      echo "$dir" >"$_lspg_state_file"
      export LONGSHOT_PG_THROWAWAY_DIR="$dir"
      export LONGSHOT_TEST_PG_URL="postgresql://postgres@127.0.0.1:$port/postgres"
      echo "pg-throwaway: cluster on 127.0.0.1:$port in $dir"
      return 0
    fi
  done
  echo "pg-throwaway: could not start the cluster, see $dir/log" >&2
  return 1
}

_lspg_stop() {
  local bindir dir="${LONGSHOT_PG_THROWAWAY_DIR:-}"
  if [[ -z "$dir" && -f "$_lspg_state_file" ]]; then dir="$(cat "$_lspg_state_file")"; fi
  if [[ -z "$dir" || ! -d "$dir" ]]; then
    echo "pg-throwaway: no cluster to stop"
    return 0
  fi
  # Only ever remove a folder this script made.
  case "$dir" in
    /tmp/longshot-pg.*) ;;
    *) echo "pg-throwaway: refusing to remove $dir" >&2; return 1 ;;
  esac
  bindir="$(_lspg_bindir)" || return 1
  if [[ -f "$dir/data/postmaster.pid" ]]; then
    _lspg_as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  if [[ -f "$_lspg_state_file" && "$(cat "$_lspg_state_file")" == "$dir" ]]; then rm -f "$_lspg_state_file"; fi
  unset LONGSHOT_PG_THROWAWAY_DIR LONGSHOT_TEST_PG_URL
  echo "pg-throwaway: stopped and removed $dir"
}

case "${1:-}" in
  start) _lspg_start ;;
  stop) _lspg_stop ;;
  *)
    echo "usage: source ${BASH_SOURCE[0]} start | ${BASH_SOURCE[0]} stop" >&2
    false
    ;;
esac
