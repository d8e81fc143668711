#!/usr/bin/env bash
# Fails when a C++ file under src, tests, mcp, bench or fuzz is not laid out as
# .clang-format says, and names the files. With --fix, formats them in place.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mapfile -t files < <(find src tests mcp bench fuzz -path '*/node_modules' -prune -o \
  \( -name '*.cpp' -o -name '*.h' \) -type f -print | sort)

if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi

status=0
for file in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "not formatted: $file" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || echo "run scripts/check-format.sh --fix to format them" >&2
exit "$status"
