#!/usr/bin/env bash
# Installs what is missing, checks that no file includes a header of a higher
# layer, then builds and runs every test: the unit and
# end-to-end tests, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the serial and capture tests under
# ThreadSanitizer, and each fuzz target for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh"

# Every build holds the project's own code to zero warnings.
configure() {  # folder, then cmake options
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja -DNORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$root/build/$dir" -j "$jobs"
}

echo "== layer order of the includes"
"$root/scripts/check-layers.py" "$root"
echo "== source layout"
"$root/scripts/check-format.sh"

echo "== unit and end-to-end tests"
configure test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_BENCH=ON
ctest --test-dir "$root/build/test" -j "$jobs" --output-on-failure --no-tests=error

echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure asan -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build/asan" -j "$jobs" --output-on-failure --no-tests=error

echo "== serial and capture tests under ThreadSanitizer"
tsan=$root/build/tsan
# GCC's flow analysis of the instrumented code takes the moved-from
# std::optional<QString> members of a sort for uninitialised; no build
# without the sanitizer sees it.
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_WERROR=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=thread -Wno-maybe-uninitialized" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
# Norvane too: the serial tests run it as their port process.
cmake --build "$tsan" -j "$jobs" --target test_serial test_capture Norvane
rm -rf "$tsan/reports" && mkdir -p "$tsan/reports"
# Test children that run as another user report here too.
chmod 1777 "$tsan/reports"
# Qt is not built with the sanitizer, so the order its own mutexes give is
# invisible to it: QThread::wait() does end after the thread's last touch of
# its wait condition, but the sanitizer cannot see that.
printf '%s\n' 'race:QWaitCondition::~QWaitCondition' >"$tsan/suppressions"
# Reports go to files, so those of the port processes count as well.
tsan_status=0
for program in test_serial test_capture; do
  TSAN_OPTIONS="suppressions=$tsan/suppressions log_path=$tsan/reports/$program" \
    "$tsan/tests/$program" --gtest_brief=1 || tsan_status=1
done
if compgen -G "$tsan/reports/*" >/dev/null; then
  cat "$tsan"/reports/*
  tsan_status=1
fi
[ "$tsan_status" -eq 0 ]

echo "== fuzz targets"
CC=clang CXX=clang++ configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_FUZZ=ON -DNORVANE_TESTS=OFF
"$root/scripts/fuzz.sh" "$root/build/fuzz" "${FUZZ_SECONDS:-30}"
