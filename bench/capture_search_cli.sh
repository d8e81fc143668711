#!/usr/bin/env bash
# The sqlite3 command-line tool scanning a capture's events for a missing
# needle with instr(), as a yardstick for CaptureReader::search.
# Usage: capture_search_cli.sh CAPTURE [RUNS]   (e.g. a file bench_capture made
# in NV_BENCH_DIR: nv-bench-reader-64.uartcap). Prints the best time and MB/s of payload.
set -euo pipefail
capture=$1
runs=${2:-3}
payload=$(sqlite3 -readonly "$capture" "SELECT sum(length(data)) FROM events")
best=
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  sqlite3 -readonly "$capture" \
    "SELECT count(*) FROM events WHERE instr(data, X'DEADBEEF') > 0" >/dev/null
  end=$(date +%s.%N)
  took=$(echo "$end - $start" | bc -l)
  if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
done
echo "sqlite3 instr(): $(printf '%.3f' "$best") s, $(echo "$payload / $best / 1048576" | bc -l | xargs printf '%.0f') MB/s of $payload payload bytes"
