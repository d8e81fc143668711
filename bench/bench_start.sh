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

# A sandbox of its own, so no instance of the user's is seen or disturbed.
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home"
mkdir -m 700 "$sandbox/runtime"
home=$(realpath "$sandbox/home")
environment=(env -i "PATH=$PATH" "HOME=$sandbox" "KELDRIN_HOME=$home" "KELDRIN_SHARED_HOME=$home"
  "XDG_RUNTIME_DIR=$sandbox/runtime" QT_QPA_PLATFORM=offscreen)

# The pipe's name: 24 hex digits of the SHA-256 of the case-folded data
# folder (the sandbox path is ASCII, so lower case is its case folding).
digest=$(printf '%s' "$home" | tr '[:upper:]' '[:lower:]' | sha256sum)
socket="$sandbox/runtime/keldrin-agent-${digest:0:24}"

ask() { printf '{"command": "%s", "args": {}}\n' "$1" | socat -t 2 - "UNIX-CONNECT:$socket" 2>/dev/null || true; }

now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }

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

one_run >/dev/null  # warms the page cache
times=()
for ((i = 0; i < runs; i++)); do
  times+=("$(one_run)")
done

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
ms() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
n=${#sorted[@]}
if ((n % 2)); then median=${sorted[n / 2]}; else median=$(((sorted[n / 2 - 1] + sorted[n / 2]) / 2)); fi
echo "Norvane --agent-background start to first answered status, $n runs: median $(ms "$median") ms," \
  "min $(ms "${sorted[0]}") ms, max $(ms "${sorted[n - 1]}") ms"
