#!/usr/bin/env bash
# Installs what bench_server_load drives besides our own server: nginx (the reference) and
# wrk (the load). Neither is needed to build, test or run the game or the server.
set -euo pipefail
missing=()
for p in nginx wrk; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "server_load setup: nginx and wrk present"
  exit 0
fi
SUDO=""
if [[ "$(id -u)" != "0" ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The packaged nginx starts a system service; the benchmark runs its own instance.
$SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
echo "server_load setup: installed ${missing[*]}"
