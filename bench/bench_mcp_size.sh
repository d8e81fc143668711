#!/usr/bin/env bash
# The size of NorvaneMCP as built and stripped, in bytes; run it on a Release
# build. Usage: bench/bench_mcp_size.sh PATH_TO_NorvaneMCP
set -euo pipefail

program=${1:-${NORVANE_MCP:-}}
if [ -z "$program" ] || [ ! -x "$program" ]; then
  echo "usage: $0 PATH_TO_NorvaneMCP  (or set NORVANE_MCP)" >&2
  exit 2
fi
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$program"
echo "NorvaneMCP size: $(stat -c %s "$program") bytes as built, $(stat -c %s "$stripped") bytes stripped"
