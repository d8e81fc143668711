#!/usr/bin/env bash
# Time from starting NorvaneMCP to its answer of tools/list, as an MCP client
# sees it: initialize, notifications/initialized and tools/list are sent at
# once and the clock stops when the tools/list answer has been read.
# Usage: bench/bench_mcp_start.sh [NorvaneMCP] [runs]   (target: median < 50 ms)
set -euo pipefail

program=${1:-${NORVANE_MCP:-}}
runs=${2:-50}
if [ -z "$program" ] || [ ! -x "$program" ]; then
  echo "usage: $0 PATH_TO_NorvaneMCP [runs]  (or set NORVANE_MCP)" >&2
  exit 2
fi

# shellcheck source=bench/sandbox.sh
source "$(dirname "$0")/sandbox.sh"

requests='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}
{"jsonrpc":"2.0","method":"notifications/initialized"}
{"jsonrpc":"2.0","id":2,"method":"tools/list"}'

# One run: microseconds from the start until the tools/list answer arrived.
one_run() {
  local start line
  start=$(now_us)
  coproc MCP { exec "${environment[@]}" "$program"; }
  printf '%s\n' "$requests" >&"${MCP[1]}"
  while IFS= read -r line <&"${MCP[0]}"; do
    [[ $line == *'"id":2,'* ]] && break
  done
  local elapsed=$(( $(now_us) - start ))
  [[ $line == *'"tools":['* ]] || { echo "no tools/list answer: $line" >&2; exit 1; }
  exec {MCP[1]}>&-
  wait "$MCP_PID" || { echo "NorvaneMCP ended with an error" >&2; exit 1; }
  echo "$elapsed"
}

time_runs "$runs" "NorvaneMCP start to tools/list answer"
