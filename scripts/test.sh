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
# Every program source and header, through the test build's compile commands. The program's folders
# are read from the tree (every top-level folder with C or C++ files but tests/ and bench/), so a new
# folder or a deeper one is checked from its first file. The libraries are built in units of eight
# sources, and checking a unit checks its sources with their headers parsed once instead of eight
# times (half the time of a check file by file); clang-tidy takes a unit's sources for headers,
# which is why the header filter, not the file list, decides whose findings are shown. A source the
# build compiles on its own, outside any unit (the programs' main files, the plug-in entry, the C
# sources of the module kit, ...), is checked by itself through its own compile command. A program
# source that no checked unit or command compiles stops the phase, named. GCC's own warning
# switches mean nothing to clang-tidy.
tidy_dirs=$(python3 - "$PWD" build/test/compile_commands.json build/test/clang-tidy.files <<'EOF'
import json, os, re, sys
root, db, out = sys.argv[1:]
code = re.compile(r"\.(c|cpp|h)$")
dirs = sorted(d for d in os.listdir(root)
              if not d.startswith(".") and d not in ("tests", "bench", "build") and os.path.isdir(os.path.join(root, d))
              and any(code.search(f) for _, _, fs in os.walk(os.path.join(root, d)) for f in fs))
program = re.compile(re.escape(root) + "/(" + "|".join(map(re.escape, dirs)) + ")/")
checked, covered = [], set()
for entry in json.load(open(db)):
    f = os.path.join(entry["directory"], entry["file"])
    parts = [f]
    if "/Unity/" in f:
        parts = re.findall(r'^#include "([^"]+)"', open(f).read(), re.M)
    if parts and all(program.match(p) for p in parts):
        checked.append(f)
        covered.update(parts)
missing = [os.path.join(dp, f) for d in dirs for dp, _, fs in os.walk(os.path.join(root, d))
           for f in fs if re.search(r"\.(c|cpp)$", f) and os.path.join(dp, f) not in covered]
if missing:
    sys.exit("clang-tidy would not check these program sources (not in build/test's compile commands):\n  "
             + "\n  ".join(sorted(missing)))
open(out, "w").write("".join("^" + re.escape(f) + "$\n" for f in checked))
print("|".join(dirs))
EOF
)
mapfile -t tidy_files <build/test/clang-tidy.files
run-clang-tidy -p build/test -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
  -header-filter="^$PWD/($tidy_dirs)/" "${tidy_files[@]}" >build/test/clang-tidy.log 2>&1 ||
  { grep -v 'warnings generated' build/test/clang-tidy.log; exit 1; }
echo "checked ${#tidy_files[@]} units and sources in $tidy_dirs"

# Tests against a real JACK server start servers of their own; they run one at a time after the
# rest, so that no two servers compete for the machine's few server slots or for its cores. A JACK
# server that is slow to come up can fail a test once; the failed tests run once more, and the
# retry is announced so that a flaky test shows in every log instead of passing silently.
# A second argument names further tests to leave out.
# Each ctest run's log, which holds the whole output of every test, passed or not, is kept for the
# skip check (keep_test_log).
run_tests() {
  local skip=()
  [ -n "${2:-}" ] && skip=(-E "$2")
  rm -f "$1"/Testing/Temporary/kept-*.log
  (cd "$1" && ctest --output-on-failure -j "${test_jobs:-$jobs}" --timeout 600 -E "Jack${2:+|$2}")
  keep_test_log "$1" main
  if ! (cd "$1" && ctest --output-on-failure --timeout 600 -R 'Jack' "${skip[@]}"); then
    keep_test_log "$1" jack
    failed=$(cut -d: -f2 "$1/Testing/Temporary/LastTestsFailed.log" | tr '\n' ' ')
    echo "!! RETRY: JACK tests failed on their first run and run once more: $failed"
    (cd "$1" && ctest --output-on-failure --timeout 600 --rerun-failed)
    echo "!! RETRY: passed on the second run: $failed"
  fi
  keep_test_log "$1" jack-last
}

# A test that skips passes as far as ctest knows: a tool, device or locale gone from the machine
# would stop a test without a word. Every skip of a run is listed, with the reason the test gave,
# and one that tests/expected_skips.txt does not expect (or the permission phase does not run again
# as another user) fails the run.
keep_test_log() { # build folder, name
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] && cp "$log" "$1/Testing/Temporary/kept-$2.log"
  return 0
}
check_skips() { # build folder
  local also=()
  [ "$(id -u)" -eq 0 ] && also=(--also "$(root_skipping_tests | cut -f2 | tr -d '\n')")
  echo "-- skipped tests of $1"
  python3 scripts/check_skips.py tests/expected_skips.txt "${also[@]}" "$1"/Testing/Temporary/kept-*.log
}

# The tests whose body, or a row of whose table, skips as root (geteuid() == 0 followed by
# GTEST_SKIP or a row's continue): one line each, the test program and its gtest filter patterns.
root_skipping_tests() {
  local source folder
  while read -r source; do
    folder=$(dirname "$source")
    printf 'kv_%s_tests\t' "$(echo "${folder#tests/}" | tr / _)"
    awk '/^TEST(_F|_P)?\(/ { split($0, a, /[(), ]+/); name = a[2] "." a[3] }
         /geteuid\(\) == 0\) (GTEST_SKIP|continue)/ { printf ":%s:*/%s/*", name, name }' "$source"
    echo
  done < <(git grep -lE 'geteuid\(\) == 0\) (GTEST_SKIP|continue)' -- 'tests/*.cpp' 2>/dev/null ||
           grep -rlE --include='*.cpp' 'geteuid\(\) == 0\) (GTEST_SKIP|continue)' tests)
}

phase "unit tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Four tests more than there are cores: the window cases that take turns run in four lines (two of
# JACK servers, two of window managers) from the start, and a window case spends most of its time
# waiting for a window or a sound (one test per core kept two cores less than half busy); the
# tests are written to pass on a core shared with a busy loop.
test_jobs=$((jobs + 4)) run_tests build/test
check_skips build/test

# The cases about permissions skip as root, who may read and write anything, and CI runs as root:
# there they run once more as the unprivileged user nobody, so that the log shows them run. They are
# found in the sources (a test whose body, or a row of whose table, skips when geteuid() is 0:
# root_skipping_tests) and run from a copy of their
# program, in a folder nobody may enter with a temporary folder of its own: the tree may lie under
# a folder only root may enter. Any of them that still skips fails the phase. A user who is not
# root ran them with the rest.
if [ "$(id -u)" -eq 0 ]; then
  phase "permission tests as an unprivileged user"
  id nobody >/dev/null && getent group nogroup >/dev/null ||
    { echo "the user nobody or the group nogroup is missing: the permission tests cannot run"; exit 1; }
  # Under /tmp whatever TMPDIR says: root's own temporary folder may be closed to nobody.
  as_user=$(mktemp -d /tmp/kv-as-nobody.XXXXXX)
  trap 'rm -rf "$as_user"' EXIT
  chmod 755 "$as_user"
  install -d -o nobody -g nogroup "$as_user/tmp"
  declare -A filters=()
  while IFS=$'\t' read -r program patterns; do
    filters[$program]+=$patterns
  done < <(root_skipping_tests)
  for program in "${!filters[@]}"; do
    cp "build/test/tests/$program" "$as_user/"
    echo "-- $program as nobody"
    setpriv --reuid=nobody --regid=nogroup --clear-groups env TMPDIR="$as_user/tmp" HOME="$as_user/tmp" \
      "$as_user/$program" --gtest_filter="${filters[$program]#:}" | tee "$as_user/log"
    if grep -q '^\[  SKIPPED \]' "$as_user/log" || ! grep -q '^\[  PASSED  \] [1-9]' "$as_user/log"; then
      echo "!! the permission tests of $program did not all run as nobody"
      exit 1
    fi
  done
  rm -rf "$as_user"
fi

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
check_skips build/plain

phase "each benchmark for a moment"
for b in build/plain/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "-- $(basename "$b")"
  "$b" --benchmark_min_time=0.001 >/dev/null
done
# The renders a speed change must leave bit for bit as they were (W1, the chain, SoundFont players,
# the examples), against the listing of the last release kept in the tree.
echo "-- recordings"
python3 bench/peers/recording_sums.py --build build/plain --check tests/expected_recording_sums.txt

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
