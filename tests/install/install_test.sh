#!/usr/bin/env bash
# install_test.sh CMAKE BUILD_DIR
# Installs BUILD_DIR into a temporary prefix, checks the layout (programs, content without its
# generators, desktop entry and icon, operator's page, systemd units naming the installed server
# and locked down, an HAProxy sample that HAProxy takes), then runs the installed game and server
# from / and checks they use the installed content.
set -euo pipefail
cmake_bin=$1
build=$2
prefix=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

"$cmake_bin" --install "$build" --prefix "$prefix" >"$prefix/install.log" || {
  cat "$prefix/install.log"
  fail "cmake --install failed"
}

content=$prefix/share/longshot/content
for f in bin/longshot bin/longshot-server bin/longshot-codec \
  share/longshot/content/project.json share/longshot/content/scenes/L1_Envi.scene.json \
  share/longshot/content/scenes/L1_Envi.nav.bin share/longshot/content/scenes/Splash.scene.json \
  share/longshot/content/resources/Textures/Grass.png share/longshot/content/resources/Prefabs/Runner.tpl.json \
  share/longshot/content/resources/Runs/SeedRun.json share/applications/longshot.desktop \
  share/icons/hicolor/256x256/apps/longshot.png share/doc/longshot/OPERATORS.md \
  share/doc/longshot/examples/longshot-server.service share/doc/longshot/examples/longshot-server@.service \
  share/doc/longshot/examples/haproxy.cfg; do
  [[ -e "$prefix/$f" ]] || fail "missing $f"
done
[[ -x "$prefix/bin/longshot" && -x "$prefix/bin/longshot-server" ]] || fail "programs are not executable"
generators=$(find "$prefix" -name _generator -o -name '*.py')
[[ -z "$generators" ]] || fail "generators were installed: $generators"

desktop=$prefix/share/applications/longshot.desktop
grep -qx "Exec=$prefix/bin/longshot" "$desktop" || fail "the desktop entry does not start $prefix/bin/longshot"
grep -qx "Icon=longshot" "$desktop" || fail "the desktop entry names no icon"
examples=$prefix/share/doc/longshot/examples
for unit in longshot-server.service longshot-server@.service; do
  grep -q "^ExecStart=$prefix/bin/longshot-server" "$examples/$unit" ||
    fail "the systemd unit $unit does not start $prefix/bin/longshot-server"
done
grep -qx "Environment=LONGSHOT_SERVER_PORT=%i" "$examples/longshot-server@.service" ||
  fail "the template unit does not take its port from the instance name"

# The units are locked down: systemd rates them "OK" (an exposure of 3.0 at most) without running
# them (the template as one of its instances).
if command -v systemd-analyze >/dev/null; then
  cp "$examples/longshot-server@.service" "$prefix/longshot-server@8081.service"
  for unit in "$examples/longshot-server.service" "$prefix/longshot-server@8081.service"; do
    rating=$(systemd-analyze security --offline=true "$unit" 2>&1 |
      sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
    [[ -n "$rating" ]] || fail "systemd-analyze gave no rating for $unit"
    awk -v r="$rating" 'BEGIN { exit !(r <= 3.0) }' || fail "the exposure of $unit is $rating, above 3.0"
  done
fi

# The HAProxy sample is a configuration HAProxy takes, for the template unit's ports.
grep -q "server s1 127.0.0.1:8081" "$examples/haproxy.cfg" || fail "the HAProxy sample names no server"
if command -v haproxy >/dev/null; then
  haproxy -c -f "$examples/haproxy.cfg" >"$prefix/haproxy-check.log" 2>&1 ||
    fail "haproxy refuses the sample: $(cat "$prefix/haproxy-check.log")"
fi

cd /
# The game, headless: it names the content folder it ran from.
out=$("$prefix/bin/longshot" --headless --scene L1_Envi --frames 3 2>&1) || fail "the game failed: $out"
[[ "$out" == *"ran 3 headless frames"*"from $content"* ]] || fail "the game did not run from $content: $out"

# The server reads its seed run from the installed content (it refuses to start without one).
"$prefix/bin/longshot-server" --port 0 --db "sqlite:$prefix/runs.sqlite" >"$prefix/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$prefix/server.out" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "listening on" "$prefix/server.out" || fail "the server did not start: $(cat "$prefix/server.out")"
kill -TERM "$server_pid"
wait "$server_pid" || fail "the server did not stop cleanly: $(cat "$prefix/server.out")"
server_pid=
echo "install test: installed into $prefix; the game and the server ran from it"
