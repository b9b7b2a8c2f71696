#!/usr/bin/env bash
# A cluster on this machine for trying and testing: a throwaway PostgreSQL, N longshot-server
# instances on it and HAProxy in front, all on free loopback ports, started and stopped together.
#
#   scripts/cluster.sh start [options] [-- server options...]
#   scripts/cluster.sh status [--dir DIR]
#   scripts/cluster.sh instance I start|stop|kill [--dir DIR]
#   scripts/cluster.sh stop [--dir DIR] [--keep]
#
# start options:
#   --instances N        servers (default 3)
#   --dir DIR            the cluster's folder: its state (cluster.env), logs, haproxy.cfg
#                        (default $LONGSHOT_CLUSTER_DIR, else /tmp/longshot-cluster-$USER)
#   --server PATH        the longshot-server to run (default build/bin/longshot-server)
#   --db URL             an existing PostgreSQL database instead of a throwaway cluster
#   --threads N          event threads per server (default 2)
#   --check-ms N         HAProxy's health check interval (default 500); a server is down after
#                        two failed checks and up after two good ones, and on SIGTERM says
#                        "draining" for three intervals and a second (--drain-notice-ms)
#   --instance-cores L   pin server i to the i-th core list of L, lists apart by ":" ("2:3:4-5")
#   --proxy-cores C      pin HAProxy to cores C; --proxy-threads N its threads (default 2)
#   --proxy-log          log every request through HAProxy (default: only failed ones)
#   --proxy-frontend F   lines of file F go into HAProxy's frontend (a stick table, say)
# Server options after "--" go to every server, after the cluster's own (so they win).
#
# cluster.env (sourced by tests and benchmarks) names LONGSHOT_CLUSTER_URL (through HAProxy),
# LONGSHOT_CLUSTER_PG_URL, LONGSHOT_CLUSTER_INSTANCES, LONGSHOT_CLUSTER_PORT_<i> and
# LONGSHOT_CLUSTER_STATS_URL (HAProxy's CSV statistics). Servers trust X-Forwarded-For only from
# HAProxy, which connects to them from 127.0.0.2 and adds the header; replies through HAProxy
# carry X-Longshot-Instance (s1, s2, ...). HAProxy runs the installed sample configuration
# (packaging/haproxy.cfg.in) on these ports. "instance I stop" drains server I as a rolling
# restart does (SIGTERM, then waits for the exit), "kill" ends it with SIGKILL, "start" starts it
# again on its port and waits until HAProxy has it up. "stop" ends everything and removes the
# folder (--keep leaves the logs).
# Usage: see above; exit 2 on bad arguments.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  sed -n '2,/^# Usage/p' "$0" | sed 's/^# \{0,1\}//'
}
bad() {
  echo "cluster.sh: $*" >&2
  echo "(see scripts/cluster.sh --help)" >&2
  exit 2
}
say() { echo "cluster.sh: $*"; }
die() {
  echo "cluster.sh: $*" >&2
  exit 1
}

dir="${LONGSHOT_CLUSTER_DIR:-/tmp/longshot-cluster-${USER:-$(id -un)}}"
instances=3
server="$repo/build/bin/longshot-server"
db=""
threads=2
check_ms=500
instance_cores=""
proxy_cores=""
proxy_threads=2
proxy_log=0
proxy_frontend=""
keep=0
server_args=()

command="${1:-}"
[[ -n "$command" ]] || { usage >&2; exit 2; }
shift
case "$command" in
  -h | --help) usage; exit 0 ;;
  start | stop | status) ;;
  instance)
    [[ $# -ge 2 ]] || bad "instance needs a number and start, stop or kill"
    which_instance="$1"
    instance_action="$2"
    shift 2
    [[ "$which_instance" =~ ^[0-9]+$ ]] || bad "instance number expected, not '$which_instance'"
    case "$instance_action" in start | stop | kill) ;; *) bad "instance $which_instance: start, stop or kill" ;; esac
    ;;
  *) bad "unknown command '$command'" ;;
esac

number() { [[ "$2" =~ ^[0-9]+$ ]] || bad "$1 expects a number, not '$2'"; }
while [[ $# -gt 0 ]]; do
  case "$1" in
    --) shift; server_args=("$@"); break ;;
    --dir) [[ $# -ge 2 ]] || bad "--dir needs a value"; dir="$2"; shift 2 ;;
    --instances) [[ $# -ge 2 ]] || bad "--instances needs a value"; number "$1" "$2"; instances="$2"; shift 2 ;;
    --server) [[ $# -ge 2 ]] || bad "--server needs a value"; server="$2"; shift 2 ;;
    --db) [[ $# -ge 2 ]] || bad "--db needs a value"; db="$2"; shift 2 ;;
    --threads) [[ $# -ge 2 ]] || bad "--threads needs a value"; number "$1" "$2"; threads="$2"; shift 2 ;;
    --check-ms) [[ $# -ge 2 ]] || bad "--check-ms needs a value"; number "$1" "$2"; check_ms="$2"; shift 2 ;;
    --instance-cores) [[ $# -ge 2 ]] || bad "--instance-cores needs a value"; instance_cores="$2"; shift 2 ;;
    --proxy-cores) [[ $# -ge 2 ]] || bad "--proxy-cores needs a value"; proxy_cores="$2"; shift 2 ;;
    --proxy-threads) [[ $# -ge 2 ]] || bad "--proxy-threads needs a value"; number "$1" "$2"; proxy_threads="$2"; shift 2 ;;
    --proxy-log) proxy_log=1; shift ;;
    --proxy-frontend) [[ $# -ge 2 ]] || bad "--proxy-frontend needs a value"; proxy_frontend="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) bad "unknown option '$1'" ;;
  esac
done
[[ "$command" == start || ${#server_args[@]} -eq 0 ]] || bad "server options are for start"
((instances >= 1 && instances <= 64)) || bad "--instances expects 1..64"
((check_ms >= 50)) || bad "--check-ms expects 50 or more"

state="$dir/cluster.env"

# How long a server says "draining" before it stops accepting: HAProxy needs two failed checks
# to take it out, and a loaded machine may delay them.
notice_ms() { echo $((check_ms * 3 + 1000)); }

port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 30000))
    port_busy "$p" || { echo "$p"; return 0; }
  done
  return 1
}
# A process that ended but was not reaped yet (its parent, an earlier run of this script, is
# gone) counts as ended.
alive() {
  [[ -n "${1:-}" ]] && kill -0 "$1" 2>/dev/null || return 1
  local st
  st="$(sed -n 's/^[0-9]* (.*) \([A-Z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null || true)"
  [[ "$st" != Z ]]
}

# The state of a cluster started before, for the commands after start.
load_state() {
  [[ -f "$state" ]] || die "no cluster in $dir (start one first)"
  # shellcheck disable=SC1090
  source "$state"
  mapfile -t server_args <"$dir/server.args"
}

# HAProxy's view of server I: UP, DOWN, MAINT... (from its CSV statistics).
proxy_status() {
  curl -fsS --max-time 2 "$LONGSHOT_CLUSTER_STATS_URL" 2>/dev/null |
    awk -F, -v name="s$1" '$1 == "longshot_servers" && $2 == name { print $18 }'
}

# Starts server I on its port (LONGSHOT_CLUSTER_PORT_I, 0 for a free one) and waits for its
# listening line; records the port and the process.
start_instance() {
  local i=$1 port cores out pid
  port="$(eval echo "\${LONGSHOT_CLUSTER_PORT_$i:-0}")"
  cores=""
  if [[ -n "$instance_cores" ]]; then cores="$(echo "$instance_cores" | cut -d: -f"$i")"; fi
  out="$dir/instance-$i.out"
  : >"$out"
  local cmd=("$server" --host 127.0.0.1 --port "$port" --db "$LONGSHOT_CLUSTER_PG_URL" --threads "$threads"
    --trusted-proxy 127.0.0.2 --drain-notice-ms "$(notice_ms)" --idle-timeout-ms 60000
    --counters-interval-s 0 --request-log off "${server_args[@]}")
  if [[ -n "$cores" ]]; then cmd=(taskset -c "$cores" "${cmd[@]}"); fi
  "${cmd[@]}" >"$out" 2>>"$dir/instance-$i.log" &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q "listening on" "$out" && break
    alive "$pid" || break
    sleep 0.05
  done
  grep -q "listening on" "$out" || die "server $i did not start: $(tail -n 5 "$dir/instance-$i.log")"
  port="$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$out" | head -n 1)"
  set_state "LONGSHOT_CLUSTER_PORT_$i" "$port"
  set_state "LONGSHOT_CLUSTER_PID_$i" "$pid"
}

# Sets NAME to VALUE here and in the state file (quoted for the shell that sources it).
set_state() {
  local name=$1 value=$2
  touch "$state"
  grep -v "^$name=" "$state" >"$state.new" || true
  printf '%s=%q\n' "$name" "$value" >>"$state.new"
  mv "$state.new" "$state"
  printf -v "$name" '%s' "$value"
  export "${name?}"
}

wait_proxy_status() {
  local i=$1 want=$2
  for _ in $(seq 1 $((200 + check_ms / 10))); do
    [[ "$(proxy_status "$i")" == "$want"* ]] && return 0
    sleep 0.05
  done
  die "HAProxy does not have server $i $want (it says '$(proxy_status "$i")')"
}

# HAProxy's configuration: the installed sample (packaging/haproxy.cfg.in) on this cluster's
# ports, with its statistics, a header naming the server of each reply, and the source address
# the servers trust.
write_haproxy_config() {
  local files maxconn servers="" i tpl
  # Two descriptors a connection (client and server side), within this machine's hard limit.
  files="$(ulimit -Hn)"
  [[ "$files" == unlimited ]] && files=65536
  maxconn=$(((files - 200) / 2))
  ((maxconn > 20000)) && maxconn=20000
  for i in $(seq 1 "$instances"); do
    servers+="    server s$i 127.0.0.1:$(eval echo "\$LONGSHOT_CLUSTER_PORT_$i")"$'\n'
  done
  tpl="$(<"$repo/packaging/haproxy.cfg.in")"
  ((proxy_log)) && tpl="${tpl//    option dontlog-normal/    # option dontlog-normal}"
  tpl="${tpl//@LOG@/stderr format raw local0 info}"
  tpl="${tpl//@MAXCONN@/$maxconn}"
  tpl="${tpl//@STATS_SOCKET@/$dir/haproxy.sock}"
  tpl="${tpl//@GLOBAL_MORE@/    nbthread $proxy_threads}"
  tpl="${tpl//@LISTEN@/127.0.0.1:$LONGSHOT_CLUSTER_PROXY_PORT}"
  local frontend=""
  if [[ -n "$proxy_frontend" ]]; then frontend="$(<"$proxy_frontend")"; fi
  tpl="${tpl//@FRONTEND_MORE@/$frontend}"
  tpl="${tpl//@BACKEND_MORE@/    http-response set-header X-Longshot-Instance %s}"
  tpl="${tpl//@CHECK_INTER@/${check_ms}ms}"
  tpl="${tpl//@SERVER_MORE@/ source 127.0.0.2}"
  tpl="${tpl//@SERVERS@/${servers%$'\n'}}"
  tpl="${tpl//@MORE@/
listen stats
    bind 127.0.0.1:$LONGSHOT_CLUSTER_STATS_PORT
    stats enable
    stats uri /stats}"
  printf '# Made by scripts/cluster.sh for the cluster in %s.\n%s\n' "$dir" "$tpl" >"$dir/haproxy.cfg"
}

start_proxy() {
  local cmd=(haproxy -db -f "$dir/haproxy.cfg") pid
  if [[ -n "$proxy_cores" ]]; then cmd=(taskset -c "$proxy_cores" "${cmd[@]}"); fi
  "${cmd[@]}" >>"$dir/haproxy.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    curl -fsS --max-time 1 "$LONGSHOT_CLUSTER_STATS_URL" >/dev/null 2>&1 && break
    alive "$pid" || break
    sleep 0.05
  done
  alive "$pid" || return 1
  set_state LONGSHOT_CLUSTER_PROXY_PID "$pid"
}

stop_process() {
  local pid=$1 patience=$2
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 $((patience * 20))); do
    alive "$pid" || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
}

cmd_start() {
  command -v haproxy >/dev/null || die "haproxy is not installed (apt-get install haproxy)"
  [[ -z "$proxy_frontend" || -f "$proxy_frontend" ]] || die "no file $proxy_frontend"
  [[ -x "$server" ]] || die "no server at $server (build it first: cmake --build --preset default)"
  if [[ -f "$state" ]]; then die "a cluster runs in $dir already (scripts/cluster.sh stop --dir $dir)"; fi
  mkdir -p "$dir"
  [[ -n "$(ls -A "$dir")" ]] || touch "$dir/.longshot-cluster"  # a folder of its own: removed at stop
  # What did start stays for a look at its logs.
  trap 'rc=$?; if ((rc != 0)); then keep=1; cmd_stop >/dev/null 2>&1 || true; fi' EXIT
  : >"$dir/server.args"
  if ((${#server_args[@]})); then printf '%s\n' "${server_args[@]}" >"$dir/server.args"; fi
  set_state LONGSHOT_CLUSTER_INSTANCES "$instances"
  set_state LONGSHOT_CLUSTER_SERVER "$server"
  set_state LONGSHOT_CLUSTER_CHECK_MS "$check_ms"
  set_state LONGSHOT_CLUSTER_THREADS "$threads"
  set_state LONGSHOT_CLUSTER_INSTANCE_CORES "$instance_cores"
  if [[ -n "$db" ]]; then
    set_state LONGSHOT_CLUSTER_PG_URL "$db"
  else
    local pg_out
    pg_out="$(LONGSHOT_PG_STATE_FILE="$dir/pg.state" bash -c \
      "source '$repo/scripts/pg-throwaway.sh' start >/dev/null && echo \"\$LONGSHOT_TEST_PG_URL\"")" ||
      die "the throwaway PostgreSQL did not start"
    set_state LONGSHOT_CLUSTER_PG_URL "$pg_out"
    set_state LONGSHOT_CLUSTER_PG_OWN 1
  fi
  # One server first makes the tables; the others find them.
  for i in $(seq 1 "$instances"); do start_instance "$i"; done
  for _ in 1 2 3 4 5; do
    set_state LONGSHOT_CLUSTER_PROXY_PORT "$(free_port)"
    set_state LONGSHOT_CLUSTER_STATS_PORT "$(free_port)"
    set_state LONGSHOT_CLUSTER_URL "http://127.0.0.1:$LONGSHOT_CLUSTER_PROXY_PORT"
    set_state LONGSHOT_CLUSTER_STATS_URL "http://127.0.0.1:$LONGSHOT_CLUSTER_STATS_PORT/stats;csv"
    write_haproxy_config
    start_proxy && break
  done
  alive "${LONGSHOT_CLUSTER_PROXY_PID:-}" || die "HAProxy did not start: $(tail -n 5 "$dir/haproxy.log")"
  for i in $(seq 1 "$instances"); do wait_proxy_status "$i" UP; done
  trap - EXIT
  say "$instances servers behind $LONGSHOT_CLUSTER_URL on PostgreSQL; state in $state"
}

cmd_stop() {
  [[ -f "$state" ]] || { say "no cluster in $dir"; return 0; }
  load_state
  stop_process "${LONGSHOT_CLUSTER_PROXY_PID:-}" 5
  local i pid
  # Stopping all: no notice to give (a second SIGTERM cuts it short).
  for i in $(seq 1 "$LONGSHOT_CLUSTER_INSTANCES"); do
    pid="$(eval echo "\${LONGSHOT_CLUSTER_PID_$i:-}")"
    if alive "$pid"; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  sleep 0.1
  for i in $(seq 1 "$LONGSHOT_CLUSTER_INSTANCES"); do
    pid="$(eval echo "\${LONGSHOT_CLUSTER_PID_$i:-}")"
    stop_process "$pid" 10
  done
  if [[ "${LONGSHOT_CLUSTER_PG_OWN:-0}" == 1 ]]; then
    # By its own state file alone: a caller's throwaway cluster (the tests' own, named in the
    # environment) is not this one's to stop.
    env -u LONGSHOT_PG_THROWAWAY_DIR LONGSHOT_PG_STATE_FILE="$dir/pg.state" "$repo/scripts/pg-throwaway.sh" stop \
      >/dev/null || true
  fi
  rm -f "$state"
  if ((keep)) || [[ ! -f "$dir/.longshot-cluster" ]]; then
    say "stopped; logs kept in $dir"
  else
    rm -rf "$dir"
    say "stopped and removed $dir"
  fi
}

cmd_status() {
  load_state
  local i pid health running=0
  echo "proxy $LONGSHOT_CLUSTER_URL (pid ${LONGSHOT_CLUSTER_PROXY_PID:-?}$(alive "${LONGSHOT_CLUSTER_PROXY_PID:-}" || echo ", not running"))"
  for i in $(seq 1 "$LONGSHOT_CLUSTER_INSTANCES"); do
    pid="$(eval echo "\${LONGSHOT_CLUSTER_PID_$i:-}")"
    port="$(eval echo "\${LONGSHOT_CLUSTER_PORT_$i:-}")"
    health="$(curl -s --max-time 2 "http://127.0.0.1:$port/health" 2>/dev/null || true)"
    alive "$pid" && running=$((running + 1))
    echo "server $i 127.0.0.1:$port pid $pid $(alive "$pid" && echo running || echo gone)," \
      "health ${health:-none}, HAProxy: $(proxy_status "$i")"
  done
  say "$running of $LONGSHOT_CLUSTER_INSTANCES servers running behind $LONGSHOT_CLUSTER_URL"
}

cmd_instance() {
  load_state
  check_ms="$LONGSHOT_CLUSTER_CHECK_MS"
  threads="$LONGSHOT_CLUSTER_THREADS"
  instance_cores="$LONGSHOT_CLUSTER_INSTANCE_CORES"
  server="$LONGSHOT_CLUSTER_SERVER"
  local i=$which_instance pid
  ((i >= 1 && i <= LONGSHOT_CLUSTER_INSTANCES)) || bad "no server $i (1..$LONGSHOT_CLUSTER_INSTANCES)"
  pid="$(eval echo "\${LONGSHOT_CLUSTER_PID_$i:-}")"
  case "$instance_action" in
    stop)
      alive "$pid" || { say "server $i is not running"; return 0; }
      kill -TERM "$pid"
      # The notice, then the drain.
      for _ in $(seq 1 $(($(notice_ms) / 50 + 300))); do
        alive "$pid" || break
        sleep 0.05
      done
      alive "$pid" && die "server $i did not stop"
      say "server $i drained and stopped"
      ;;
    kill)
      alive "$pid" && kill -KILL "$pid"
      while alive "$pid"; do sleep 0.01; done
      say "server $i killed"
      ;;
    start)
      alive "$pid" && die "server $i is running already"
      start_instance "$i"
      wait_proxy_status "$i" UP
      say "server $i started on port $(eval echo "\$LONGSHOT_CLUSTER_PORT_$i"), up in HAProxy"
      ;;
  esac
}

case "$command" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  status) cmd_status ;;
  instance) cmd_instance ;;
esac
