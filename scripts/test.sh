#!/usr/bin/env bash
# Installs what is missing, checks formatting, builds every target with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, builds the program again without sanitizers (the
# optimised build the benchmarks use) and runs the headless suites and each benchmark for a moment
# there, then the ThreadSanitizer tests and each fuzz target for a short fixed time. The project's
# own warnings are errors in every build. It must pass within 45 minutes on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"

phase() { echo "== $1 ($(date +%T), ${SECONDS}s so far)"; }
phase "formatting"
# A tree unpacked without git history is checked by its files instead, build folders left out.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -co --exclude-standard -- '*.cpp' '*.h'
else
  find . -path ./build -prune -o -path ./.ccache -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print
fi | xargs -r clang-format --dry-run --Werror

phase "include layering"
python3 scripts/check_layers.py

# The three test builds keep line tables only (enough for every sanitizer's stack trace, a third
# less compile time than full debug information) and link with lld: on a two-core machine the
# builds are most of the run. The test programs' own sources are not optimised (a third less
# time again, and the code under test keeps -O1).
quick=(-DKV_WERROR=ON -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
       -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
if command -v ld.lld >/dev/null 2>&1; then
  quick+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
          -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi

phase "build (AddressSanitizer + UndefinedBehaviorSanitizer)"
# The benchmarks run in the optimised build only, so this one leaves them out.
asan=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_C_FLAGS="-O1"
      -DKV_TEST_CODE_FLAGS=-O0 -DKV_BENCH=OFF "${quick[@]}")
cmake -S . -B build/test "${asan[@]}"
cmake --build build/test -j "$jobs"

phase "clang-tidy (warnings are errors)"
# The program's own sources through the test build's compile commands. The libraries are built
# in units of eight sources, and checking a unit checks its sources with their headers parsed once
# instead of eight times (half the time of a check file by file); the sources outside units (four
# module files, main) are checked one by one. GCC's own warning switches mean nothing to clang-tidy.
run-clang-tidy -p build/test -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
  "$PWD/build/test/CMakeFiles/kv_[a-z_]+(?<!_tests)\.dir/Unity/" \
  "$PWD/(platform|common|protocol|model|engine|modules|hosting|editors|panels|shell|vst_runtime|app)/" >build/test/clang-tidy.log 2>&1 ||
  { grep -v 'warnings generated' build/test/clang-tidy.log; exit 1; }

# Tests against a real JACK server start servers of their own; they run one at a time after the
# rest, so that no two servers compete for the machine's few server slots or for its cores. A JACK
# server that is slow to come up can fail a test once; the failed tests run once more, and the
# retry is announced so that a flaky test shows in every log instead of passing silently.
# A second argument names further tests to leave out.
run_tests() {
  local skip=()
  [ -n "${2:-}" ] && skip=(-E "$2")
  (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 600 -E "Jack${2:+|$2}")
  if ! (cd "$1" && ctest --output-on-failure --timeout 600 -R 'Jack' "${skip[@]}"); then
    failed=$(cut -d: -f2 "$1/Testing/Temporary/LastTestsFailed.log" | tr '\n' ' ')
    echo "!! RETRY: JACK tests failed on their first run and run once more: $failed"
    (cd "$1" && ctest --output-on-failure --timeout 600 --rerun-failed)
    echo "!! RETRY: passed on the second run: $failed"
  fi
}

phase "unit tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_tests build/test

# The optimised build compiles every library, the program and the benchmarks, so that warnings
# only the optimiser finds stop the run wherever they are. Its tests are those where optimisation
# can change a result: the headless suites (engine, modules, hosting, documents, editors, the
# exported plug-in's runtime, the program's command line and self test, and below them the
# platform, common, protocol and expression suites, quick to run), whose numbers, renders and
# signal judges meet the optimiser's code. The window layer's programs (platform/gui, panels,
# shell, the drawn plug-in faces) and the window cases are left out here: they start a process per
# test to draw and click, already ran against the same sources under the sanitizers, and were
# more than half of this phase's time; so are the checks of the scripts, which build nothing.
phase "build without sanitizers (RelWithDebInfo)"
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TEST_CODE_FLAGS=-O0 -DKV_WINDOW_TESTS=OFF \
  "${quick[@]}"
cmake --build build/plain -j "$jobs"

phase "unit tests without sanitizers (headless suites)"
run_tests build/plain '^(scripts\.|LayerCheck$)'

phase "each benchmark for a moment"
for b in build/plain/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "-- $(basename "$b")"
  "$b" --benchmark_min_time=0.001 >/dev/null
done

phase "thread tests (ThreadSanitizer)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON -DCMAKE_CXX_FLAGS="-O1" "${quick[@]}"
cmake --build build/tsan -j "$jobs" --target kv_tsan_tests
# One shard at a time: each test keeps two or more threads busy, and two shards sharing a two-core
# machine starved each other's threads until the time limit.
(cd build/tsan && ctest --output-on-failure -j 1 --timeout 600)

phase "fuzz targets (libFuzzer, clang)"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_FUZZ=ON -DKV_TESTS=OFF -DKV_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-O1" "${quick[@]}"
cmake --build build/fuzz -j "$jobs" --target kv_fuzzers
# A fixed seed, a fixed number of runs and a fresh working corpus replay the same inputs in the
# same order, so the test command gives the same answer on every machine (a slow machine stops at
# the time cap, part way along the same sequence). KV_FUZZ_SEED, KV_FUZZ_RUNS and KV_FUZZ_SECONDS
# explore further. Each fuzzer uses one core: as many run at once as the machine has cores, each
# into a log of its own that is shown when it fails.
fuzz_one() {
  local f=$1 name corpus work seeds=()
  name=$(basename "$f")
  corpus=tests/fuzz/corpus/${name%_fuzz}
  work=build/fuzz/corpus-${name%_fuzz}
  rm -rf "$work"
  mkdir -p "$work"
  [ -d "$corpus" ] && seeds=("$corpus")
  # 1 GB: every target peaks under half of it; a small file that unfolds into gigabytes fails.
  if "$f" -seed="${KV_FUZZ_SEED:-1}" -runs="${KV_FUZZ_RUNS:-40000}" -max_total_time="${KV_FUZZ_SECONDS:-60}" \
    -timeout=10 -rss_limit_mb=1024 -artifact_prefix=build/fuzz/ "$work" "${seeds[@]}" >"$work.log" 2>&1; then
    echo "-- $name: $(grep -E '^Done [0-9]+ runs' "$work.log" || echo 'done')"
  else
    echo "-- $name FAILED:"
    cat "$work.log"
    return 1
  fi
}
export -f fuzz_one
find build/fuzz/tests/fuzz -maxdepth 1 -name '*_fuzz' -type f -perm -u+x | sort |
  xargs -r -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {}
phase "all tests passed"
