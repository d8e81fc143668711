#!/usr/bin/env bash
# Installs what is missing, builds Norvane in Release and prints how an MCP
# client starts NorvaneMCP against it. Where a display is reachable it opens
# the window; elsewhere it starts the background instance for agents unless
# one runs already.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_TESTS=OFF >/dev/null
cmake --build "$root/build/release"
build="$root/build/release"

mcp_text() {
  cat <<TEXT
An MCP client starts the server on standard input and output with the command
    $build/NorvaneMCP
for example in the client's JSON configuration:
    {"mcpServers": {"norvane": {"command": "$build/NorvaneMCP"}}}
TEXT
}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  mcp_text
  echo "Opening the Norvane window; agents reach the instance while it runs."
  exec "$build/Norvane"
fi

# A background start while an instance runs on the same data folder ends at
# once with exit code 0, so starting one is safe either way. In a session of
# its own it outlives this script and the terminal.
setsid "$build/Norvane" --agent-background </dev/null >/dev/null 2>&1 &
pid=$!
sleep 0.5
if kill -0 "$pid" 2>/dev/null; then
  echo "Norvane started in the background for agents (process $pid)."
elif wait "$pid"; then
  echo "Norvane already runs in the background for this data folder."
else
  echo "Norvane could not start; run $build/Norvane --agent-background to see why." >&2
  exit 1
fi

cat <<TEXT
The data folder is ${KELDRIN_HOME:-\$HOME/.keldrin}. The instance ends by itself after 5 minutes
without requests; NorvaneMCP starts it again when an agent needs it.
TEXT
mcp_text
