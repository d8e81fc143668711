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
  # Widget tests and screenshots on a virtual display, and the interface
  # fonts: CJK faces for the default Chinese interface, DejaVu for the tests.
  xvfb xauth xdotool imagemagick
  fonts-noto-cjk fonts-wqy-microhei fonts-dejavu-core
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

# npm packages from their committed lock files: the MCP SDK client of the
# end-to-end test and the icon set that the build copies the icons from.
root="$(cd "$(dirname "$0")/.." && pwd)"
for folder in "$root/tests/mcp_client" "$root/assets-src/icons"; do
  [ "$folder/node_modules/.package-lock.json" -nt "$folder/package-lock.json" ] ||
    npm ci --prefix "$folder" --no-audit --no-fund --loglevel=error
done
