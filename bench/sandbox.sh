# Sourced by the start benchmarks. A sandbox of their own, so that no
# instance of the user's is seen or disturbed, and the timing of a number of
# runs.
#
# After sourcing: $sandbox (removed at exit), $home (the data folder, also
# the shared one), $runtime (the private runtime folder), the command
# prefix "${environment[@]}" that starts a program in the sandbox alone, the
# instance's pipe $socket and `pipe_request` to send it one request.

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home"
mkdir -m 700 "$sandbox/runtime"
home=$(realpath "$sandbox/home")
runtime=$sandbox/runtime
environment=(env -i "PATH=$PATH" "HOME=$sandbox" "KELDRIN_HOME=$home" "KELDRIN_SHARED_HOME=$home"
  "XDG_RUNTIME_DIR=$runtime" QT_QPA_PLATFORM=offscreen)

# The pipe's name: 24 hex digits of the SHA-256 of the case-folded data
# folder (the sandbox path is ASCII, so lower case is its case folding).
digest=$(printf '%s' "$home" | tr '[:upper:]' '[:lower:]' | sha256sum)
socket="$runtime/keldrin-agent-${digest:0:24}"

# pipe_request JSON: sends one request line (socat is needed) and prints the
# answer, nothing when none came.
pipe_request() { printf '%s\n' "$1" | socat -t 2 - "UNIX-CONNECT:$socket" 2>/dev/null || true; }

now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }

# time_runs RUNS LABEL: runs `one_run` (which prints its microseconds) once
# to warm the page cache, then RUNS times, and prints LABEL with the median,
# least and largest time.
time_runs() {
  local runs=$1 label=$2 times=() sorted n median i
  one_run >/dev/null
  for ((i = 0; i < runs; i++)); do
    times+=("$(one_run)")
  done
  mapfile -t sorted < <(printf '%s\n' "${times[@]}" | sort -n)
  n=${#sorted[@]}
  if ((n % 2)); then median=${sorted[n / 2]}; else median=$(((sorted[n / 2 - 1] + sorted[n / 2]) / 2)); fi
  echo "$label, $n runs: median $(_ms "$median") ms, min $(_ms "${sorted[0]}") ms, max $(_ms "${sorted[n - 1]}") ms"
}

_ms() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
