#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Only what is missing is installed; apt-get runs through sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-serialport-dev libgl-dev libxkbcommon-dev
  libsqlite3-dev sqlite3 libicu-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  socat
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The MCP client test runs on Node.js; any installed node and npm will do.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "install-deps: installing ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The MCP SDK client of the end-to-end test, from the committed lock file.
client="$(cd "$(dirname "$0")/.." && pwd)/tests/mcp_client"
[ "$client/node_modules/.package-lock.json" -nt "$client/package-lock.json" ] ||
  npm ci --prefix "$client" --no-audit --no-fund --loglevel=error
