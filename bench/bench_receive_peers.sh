#!/usr/bin/env bash
# The receive path of an instance beside the terminal programs tio and
# picocom and plain `cat`, on the same socat pseudo-terminal streams in the
# same run: 80-byte CR LF lines, every fourth one coloured, 4 KiB writes.
#
# For each peer and load it prints the peer's CPU per MB (all its threads, from
# the scheduler's counts), the rate reached and whether every byte arrived
# (within the 64 KiB a peer's stdio buffer may still hold when it is killed);
# then it runs bench_receive_path (the instance: port processes, worker
# threads, tick, journal and records) and prints the instance's figures with
# the ratio to tio.
#
# Usage: bench/bench_receive_peers.sh [build-dir] [seconds]
#        (defaults: build/test, 8; the build needs -DNORVANE_BENCH=ON)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/test}
seconds=${2:-8}

need=()
for tool in socat tio picocom script python3; do
  command -v "$tool" >/dev/null || need+=("$tool")
done
if ((${#need[@]})); then
  pkgs=()
  for tool in "${need[@]}"; do
    case $tool in script) pkgs+=(bsdutils) ;; *) pkgs+=("$tool") ;; esac
  done
  echo "bench_receive_peers: installing ${pkgs[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${pkgs[@]}" >/dev/null
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A stdin that stays open and silent for the peers: a FIFO held by this shell.
mkfifo "$work/stdin"
exec 9<>"$work/stdin"

# Writes the stream into the pseudo-terminal: RATE bytes/s (0: as fast as it
# can), TOTAL bytes (0: SECONDS of writing). Prints the bytes written.
cat >"$work/feed.py" <<'EOF'
import os, sys, time
path, rate, total, seconds = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
fd = os.open(path, os.O_WRONLY | os.O_NOCTTY)
lines, n = [], 0
def line(i):
    head = b"%010d " % i
    if i % 4 == 3:
        return head + b"\x1b[32m" + bytes([97 + i % 26]) * (80 - 2 - 11 - 9) + b"\x1b[0m\r\n"
    return head + bytes([97 + i % 26]) * (80 - 2 - 11) + b"\r\n"
pending, written, i = b"", 0, 0
start = time.monotonic()
while True:
    elapsed = time.monotonic() - start
    if total and written >= total:
        break
    if not total and elapsed >= seconds:
        break
    due = total if not rate else int(rate * elapsed)
    if total:
        due = min(due, total)
    if not total or due < total:
        due -= (due - written) % 4096  # whole writes only, but the last one of a total
    while written < due:
        while len(pending) < 4096:
            pending += line(i)
            i += 1
        piece = pending[:min(4096, due - written)]
        n = os.write(fd, piece)
        pending = pending[n:]
        written += n
    if rate:
        time.sleep(0.002)
print(written)
EOF

# ns on CPU of a process and all its threads.
cpu_ns() {
  local sum=0 ns
  for f in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$f" || continue
    sum=$((sum + ns))
  done
  echo "$sum"
}

# The pid of the peer itself under `script`.
peer_pid() {
  local parent=$1 child=""
  for _ in $(seq 50); do
    child=$(ps -o pid= --ppid "$parent" | head -1 | tr -d ' ')
    [[ -n $child ]] && break
    sleep 0.1
  done
  echo "$child"
}

# run_peer NAME RATE TOTAL: one transfer into one peer.
run_peer() {
  local name=$1 rate=$2 total=$3 dir="$work/$1-$2"
  mkdir -p "$dir"
  socat pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" 2>/dev/null &
  local socat_pid=$!
  pids+=("$socat_pid")
  for _ in $(seq 50); do [[ -e $dir/b ]] && break; sleep 0.1; done
  local out="$dir/out" wrapper pid
  case $name in
    cat)
      cat "$dir/a" >"$out" &
      pid=$!
      wrapper=$pid ;;
    tio)
      # Without a terminal on stdin tio runs non-interactive and writes
      # through stdio's buffer; the open stdin (fd 9) keeps it running.
      tio -b 115200 "$dir/a" <&9 >"$out" &
      wrapper=$!
      pid=$wrapper ;;
    picocom)
      # picocom needs a terminal: script gives it one, whose output goes to the file.
      script -qfc "picocom -q -b 115200 --noreset --nolock $dir/a" /dev/null <&9 >"$out" 2>/dev/null &
      wrapper=$!
      pid=$(peer_pid "$wrapper") ;;
  esac
  pids+=("$wrapper")
  sleep 0.5
  local before began written ended after received last=-1
  before=$(cpu_ns "$pid")
  began=$(date +%s.%N)
  written=$(python3 "$work/feed.py" "$dir/b" "$rate" "$total" "$seconds")
  # Until the output stops growing for half a second.
  while :; do
    received=$(stat -c %s "$out")
    ((received == last)) && break
    last=$received
    sleep 0.5
  done
  ended=$(date +%s.%N)
  after=$(cpu_ns "$pid")
  kill "$pid" "$socat_pid" 2>/dev/null || true
  [[ $wrapper != "$pid" ]] && kill "$wrapper" 2>/dev/null || true
  awk -v n="$name" -v r="$rate" -v w="$written" -v g="$received" -v c=$((after - before)) \
      -v t="$(awk -v a="$began" -v b="$ended" 'BEGIN { print b - a - 0.5 }')" 'BEGIN {
    mb = w / 1e6
    printf "peer %-8s rate=%-9s MB=%.1f cpu_ms_per_MB=%.1f MB_per_s=%.1f received=%s\n",
           n, (r == 0 ? "full" : r), mb, c / 1e6 / mb, mb / t, (g + 65536 >= w ? "all" : g "/" w)
  }'
}

for load in "4000000 0" "200000 0" "20000000 32000000" "0 32000000"; do
  read -r rate total <<<"$load"
  for peer in tio picocom cat; do
    run_peer "$peer" "$rate" "$total"
  done
done | tee "$work/peers"

cmake --build "$build" -j4 --target bench_receive_path >/dev/null
NV_BENCH_SECONDS=$seconds "$build/bench/bench_receive_path" --benchmark_repetitions=1 \
  --benchmark_report_aggregates_only=false | tee "$work/instance"

tio_4m=$(awk '$2 == "tio" && $3 == "rate=4000000" { sub("cpu_ms_per_MB=", "", $5); print $5 }' "$work/peers")
tio_200k=$(awk '$2 == "tio" && $3 == "rate=200000" { sub("cpu_ms_per_MB=", "", $5); print $5 }' "$work/peers")
ours_4m=$(grep -m1 '^paced_4MBps/capture:0' "$work/instance" | sed -n 's/.*total_ms_per_MB=\([0-9.]*\).*/\1/p')
ours_200k=$(grep -m1 '^paced_200KBps/ports:1' "$work/instance" | sed -n 's/.*total_ms_per_MB=\([0-9.]*\).*/\1/p')
awk -v a="$ours_4m" -v b="$tio_4m" -v c="$ours_200k" -v d="$tio_200k" 'BEGIN {
  if (b > 0) printf "4 MB/s:   instance %.1f ms/MB, tio %.1f ms/MB, ratio %.2f\n", a, b, a / b
  if (d > 0) printf "200 KB/s: instance %.1f ms/MB, tio %.1f ms/MB, ratio %.2f\n", c, d, c / d
}'
