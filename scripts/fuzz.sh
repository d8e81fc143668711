#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, all at once.
# Usage: fuzz.sh BUILD_DIR [SECONDS]. A crash leaves its input in BUILD_DIR/fuzz-out.
set -uo pipefail
build=$1
seconds=${2:-30}
out="$build/fuzz-out"
mkdir -p "$out"
targets=("$build"/fuzz/fuzz_*)
pids=()
for target in "${targets[@]}"; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$out/$name.corpus"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$out/$name-" "$out/$name.corpus" >"$out/$name.log" 2>&1 &
  pids+=("$!:$name")
done
passed=0 failed=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*} name=${entry#*:}
  if wait "$pid"; then
    passed=$((passed + 1)); echo "fuzz: $name ran clean for ${seconds}s"
  else
    failed=$((failed + 1)); echo "fuzz: $name FAILED"; tail -n 40 "$out/$name.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
