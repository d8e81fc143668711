#!/usr/bin/env bash
# Time from starting `Norvane --agent-background` to its first answered
# "status" request over the agent pipe. The clock stops when a status answer
# has been read; the pipe is polled as soon as its socket exists.
# Usage: bench/bench_start.sh [Norvane] [runs]   (target: median < 300 ms)
set -euo pipefail

program=${1:-${NORVANE:-}}
runs=${2:-10}
if [ -z "$program" ] || [ ! -x "$program" ]; then
  echo "usage: $0 PATH_TO_Norvane [runs]  (or set NORVANE)" >&2
  exit 2
fi
command -v socat >/dev/null || { echo "socat is needed to talk to the pipe" >&2; exit 2; }

# shellcheck source=bench/sandbox.sh
source "$(dirname "$0")/sandbox.sh"

ask() { pipe_request "{\"command\": \"$1\", \"args\": {}}"; }

# One run: microseconds from the start until the first status answer.
one_run() {
  local start pid answer=''
  start=$(now_us)
  "${environment[@]}" "$program" --agent-background </dev/null >/dev/null 2>&1 &
  pid=$!
  while [[ $answer != '{"ok": true'* ]]; do
    kill -0 "$pid" 2>/dev/null || { echo "Norvane ended before answering" >&2; exit 1; }
    [ -S "$socket" ] && answer=$(ask status)
  done
  local elapsed=$(( $(now_us) - start ))
  ask shutdown >/dev/null
  wait "$pid" || { echo "Norvane ended with an error" >&2; exit 1; }
  echo "$elapsed"
}

time_runs "$runs" "Norvane --agent-background start to first answered status"
