#!/usr/bin/env bash
# Runs the unit tests and the thread tests again and again on two cores while a busy loop takes
# the same two cores, the way a loaded CI machine treats them, and counts the runs that failed.
# Not part of the test command: run it after `bash scripts/test.sh` has made the builds.
#
#   bash scripts/stress.sh [RUNS] [BUILD...]     (default: 20 runs of build/test and build/tsan)
#
# The default is the sanitizer build, the one that holds every test (the optimised build leaves out
# the window layer's programs and the window cases), and the thread tests. `bash scripts/stress.sh
# 20 build/plain` stresses the optimised build's headless suites instead.
# A run fails when any test of any of the builds fails; each failing run's log is kept in
# build/stress/. Prints one line per run and a summary. KV_STRESS_JACK=0 leaves out the tests that
# start JACK servers (while another test run on the machine uses the same server names).
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
shift || true
builds=("$@")
((${#builds[@]})) || builds=(build/test build/tsan)
for b in "${builds[@]}"; do
  [ -f "$b/CTestTestfile.cmake" ] || { echo "stress.sh: $b is not built (run bash scripts/test.sh first)" >&2; exit 2; }
done
cores=${KV_STRESS_CORES:-0,1}
mkdir -p build/stress

# Two busy loops, one per core, for as long as the runs go on.
hogs=()
for _ in 1 2; do
  taskset -c "$cores" sh -c 'while :; do :; done' &
  hogs+=($!)
done
trap 'kill "${hogs[@]}" 2>/dev/null' EXIT

export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
start=$SECONDS
for ((r = 1; r <= runs; r++)); do
  log=build/stress/run-$r.log
  : >"$log"
  ok=1
  for b in "${builds[@]}"; do
    # The JACK tests start servers of their own and stay one at a time, as in the test command,
    # which runs the sanitizer build's other tests four more at once than it has cores.
    j=2
    [ "$(basename "$b")" = test ] && j=6
    (cd "$b" && taskset -c "$cores" ctest -j "$j" --timeout 600 --output-on-failure -E Jack) >>"$log" 2>&1 || ok=0
    if [ "${KV_STRESS_JACK:-1}" != 0 ]; then
      (cd "$b" && taskset -c "$cores" ctest --timeout 600 --output-on-failure -R Jack) >>"$log" 2>&1 || ok=0
    fi
  done
  if ((ok)); then
    rm -f "$log"
    echo "run $r: passed ($((SECONDS - start)) s so far)"
  else
    failed=$((failed + 1))
    echo "run $r: FAILED, see $log: $(grep -E '^\s+[0-9]+ - ' "$log" | tr -s ' ' | tr '\n' ';')"
  fi
done
echo "stress: $failed of $runs runs failed on cores $cores beside two busy loops (${builds[*]}), $((SECONDS - start)) s"
((failed == 0))
