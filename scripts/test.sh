#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the unit and
# end-to-end tests, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzz target for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh"

configure() {  # folder, then cmake options
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/build/$dir" -j "$jobs"
}

echo "== unit and end-to-end tests"
configure test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_BENCH=ON
ctest --test-dir "$root/build/test" -j "$jobs" --output-on-failure --no-tests=error

echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure asan -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build/asan" -j "$jobs" --output-on-failure --no-tests=error

echo "== fuzz targets"
CC=clang CXX=clang++ configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_FUZZ=ON -DNORVANE_TESTS=OFF
"$root/scripts/fuzz.sh" "$root/build/fuzz" "${FUZZ_SECONDS:-30}"
