#!/usr/bin/env bash
# A real background instance with one connected session on a socat
# pseudo-terminal pair that never sends anything: the CPU per second of the
# instance (all its threads) and of its port process, from the scheduler's
# nanosecond counts, over SECONDS after the link is up.
# Usage: bench/bench_silent.sh [Norvane] [seconds] [sessions]
#        (target: one session under 1 ms of CPU per second in all)
set -euo pipefail

program=${1:-${NORVANE:-}}
seconds=${2:-20}
sessions=${3:-1}
if [ -z "$program" ] || [ ! -x "$program" ]; then
  echo "usage: $0 PATH_TO_Norvane [seconds] [sessions]  (or set NORVANE)" >&2
  exit 2
fi
command -v socat >/dev/null || { echo "socat is needed for the port pairs" >&2; exit 2; }

# shellcheck source=bench/sandbox.sh
source "$(dirname "$0")/sandbox.sh"
ask() { pipe_request "$1"; }

pids=()
cleanup() {
  [ -S "$socket" ] && ask '{"command": "shutdown", "args": {}}' >/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$sandbox"
}
trap cleanup EXIT

ports=()
for ((i = 0; i < sessions; i++)); do
  socat "pty,raw,echo=0,link=$sandbox/port$i" "pty,raw,echo=0,link=$sandbox/peer$i" &
  pids+=($!)
  ports+=("$sandbox/port$i")
done
for port in "${ports[@]}"; do
  while [ ! -e "$port" ]; do sleep 0.05; done
done

extra=$(IFS=:; echo "${ports[*]}")
"${environment[@]}" KELDRIN_EXTRA_PORTS="$extra" "$program" --agent-background </dev/null >/dev/null 2>&1 &
instance=$!
pids+=("$instance")
until [ -S "$socket" ] && [[ $(ask '{"command": "status", "args": {}}') == '{"ok": true'* ]]; do
  kill -0 "$instance" 2>/dev/null || { echo "Norvane ended before answering" >&2; exit 1; }
  sleep 0.05
done

for ((i = 0; i < sessions; i++)); do
  answer=$(ask "{\"command\": \"create_session\", \"args\": {\"name\": \"quiet$i\", \"port\": \"${ports[i]}\"}}")
  sid=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["session_id"])' "$answer")
  ask "{\"command\": \"connect\", \"args\": {\"session_id\": \"$sid\"}}" >/dev/null
done
# Past the opening and the first port scan.
sleep 3

# Nanoseconds of CPU of every thread of a process.
cpu_ns() {
  local total=0 ns task
  for task in /proc/"$1"/task/*; do
    read -r ns _ <"$task/schedstat" 2>/dev/null || continue
    total=$((total + ns))
  done
  echo "$total"
}
children() { pgrep -P "$instance" || true; }

mapfile -t port_processes < <(children)
if ((${#port_processes[@]} < sessions)); then
  echo "only ${#port_processes[@]} port processes for $sessions sessions" >&2
  exit 1
fi
instance_before=$(cpu_ns "$instance")
ports_before=0
for pid in "${port_processes[@]}"; do ports_before=$((ports_before + $(cpu_ns "$pid"))); done
start=$(now_us)
sleep "$seconds"
elapsed_us=$(($(now_us) - start))
instance_after=$(cpu_ns "$instance")
ports_after=0
for pid in "${port_processes[@]}"; do ports_after=$((ports_after + $(cpu_ns "$pid"))); done

python3 - "$instance_before" "$instance_after" "$ports_before" "$ports_after" "$elapsed_us" "$sessions" <<'EOF'
import sys
ib, ia, pb, pa, us, n = (int(x) for x in sys.argv[1:])
s = us / 1e6
inst, port = (ia - ib) / 1e6 / s, (pa - pb) / 1e6 / s
print(f"{n} silent session(s) for {s:.1f} s: instance {inst:.3f} ms/s, "
      f"port processes {port:.3f} ms/s, total {inst + port:.3f} ms/s")
EOF
