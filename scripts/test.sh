#!/usr/bin/env bash
# Builds and runs every test: the sanitized 64-bit tree and one short run of each benchmark, the
# -m32 tree and the fuzz targets. Every leg runs whatever the legs before it gave, so that one
# failure hides nothing; a line for each leg ends the output, and the status is 1 when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

JOBS=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-4}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null DRAVIK_NO_MSGBOX=1
# Any clone of the project shares the compile cache: paths are hashed relative to the clone.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# A test that passed only by starting something again says so on a "RETRY: " line (tests/support/
# retry.h); ctest keeps every test's output in its log, whence they are printed here, pass or fail.
ctest_with_retries() {
  local dir=$1 status=0
  shift
  ctest --test-dir "$dir" "$@" || status=$?
  local log=$dir/Testing/Temporary/LastTest.log retries
  retries=$(grep '^RETRY: ' "$log" 2>/dev/null || true)
  if [ -n "$retries" ]; then
    echo "tests that started something again ($(printf '%s\n' "$retries" | wc -l)):"
    printf '%s\n' "$retries"
  fi
  return "$status"
}

# Each leg is a function run in a subshell of its own with -e: its first failing step ends that
# leg alone. The legs' names, statuses and times are kept for the lines at the end. The leg runs
# as a job of its own process group, so that a TERM, INT or HUP of this script ends the leg and
# everything it started (ctest, the benchmarks, the fuzz targets) before the script exits.
set -m
leg_names=()
leg_lines=()
any_failed=0
leg_pid=
end_on_signal() {
  if [ -n "$leg_pid" ]; then
    kill -TERM -- "-$leg_pid" 2>/dev/null || true
    wait "$leg_pid" 2>/dev/null || true
  fi
  exit "$1"
}
trap 'end_on_signal 143' TERM
trap 'end_on_signal 130' INT
trap 'end_on_signal 129' HUP
run_leg() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "== $name"
  set +e
  # A background group may not read the terminal: the leg reads nothing, as under CI.
  (set -e; "$@") </dev/null &
  leg_pid=$!
  wait "$leg_pid"
  status=$?
  leg_pid=
  set -e
  if [ "$status" -eq 0 ]; then
    leg_lines+=("passed ($((SECONDS - start)) s)")
  else
    leg_lines+=("FAILED, status $status ($((SECONDS - start)) s)")
    any_failed=1
  fi
  leg_names+=("$name")
}

# The 64-bit build's status, for the legs that run its programs.
built64=build/test/.build_status
rm -f "$built64"

tree64() {
  # -O2, as people build: faults that depend on optimization (inlining, devirtualization) show here.
  # A compiler warning fails this leg (DRAVIK_WERROR): the trees are kept free of them.
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_SANITIZE=ON -DDRAVIK_WERROR=ON \
        -DCMAKE_CXX_FLAGS_DEBUG="-g -O2" -DCMAKE_C_FLAGS_DEBUG="-g -O2" >/dev/null
  # A target that fails to build stops only what needs it (-k 0): the tests of the rest still run,
  # and so do the benchmarks and the fuzz seeds, and the leg fails.
  local build=0
  cmake --build build/test -j"$JOBS" -- -k 0 || build=$?
  echo "$build" >"$built64"
  if [ "$build" -ne 0 ]; then
    echo "64-bit tree: the build failed (status $build): the tests run on what was built; a test whose program was not built fails"
  fi
  ctest_with_retries build/test -j"$JOBS" --output-on-failure --timeout 600
  [ "$build" -eq 0 ]
}

# Where the 64-bit build failed, a leg that runs its programs says so: what it runs may be missing
# or older than the sources.
note_failed_build() {
  if [ "$(cat "$built64" 2>/dev/null)" != 0 ]; then
    echo "(the 64-bit tree's build failed: $1)"
  fi
}

# Not a measurement (the tree is sanitized): a benchmark that crashes or fails its own checks
# fails here rather than at the next measurement. A failed check (SkipWithError) makes the
# benchmark exit 1 (bench/checked_main.cpp), and the library's "ERROR OCCURRED" in its log fails
# it too, whatever its status. DRAVIK_BENCH_SMOKE lets a heavy one take a smaller input.
benchmarks() {
  note_failed_build "the benchmarks it made run; one it did not make is missing or older than its sources"
  local bench name bench_failed=0 bench_count=0
  for bench in build/test/bench/bench_*; do
    [ -x "$bench" ] || continue
    name=$(basename "$bench")
    bench_count=$((bench_count + 1))
    if DRAVIK_BENCH_SMOKE=1 "$bench" --benchmark_min_time=0.01 --benchmark_repetitions=1 >"build/test/bench/$name.log" 2>&1 &&
      ! grep -q "ERROR OCCURRED" "build/test/bench/$name.log"; then
      echo "bench $name: ok"
    else
      echo "bench $name: FAILED"; tail -n 40 "build/test/bench/$name.log"
      bench_failed=$((bench_failed + 1))
    fi
  done
  echo "benchmarks: $((bench_count - bench_failed)) ran, $bench_failed failed"
  if [ "$bench_count" -eq 0 ]; then
    echo "benchmarks: none was built (build/test/bench/bench_*)"
    return 1
  fi
  [ "$bench_failed" -eq 0 ]
}

tree32() {
  cmake -S . -B build/m32 -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_M32=ON >/dev/null
  local build=0
  cmake --build build/m32 -j"$JOBS" -- -k 0 || build=$?
  if [ "$build" -ne 0 ]; then
    echo "32-bit tree: the build failed (status $build): the tests run on what was built; a test whose program was not built fails"
  fi
  # Where the kernel refuses 32-bit programs the tree's tests run under qemu-i386 (set up when the
  # tree is configured); the savegame test compares this tree's saves with the 64-bit tree's.
  # Where the kernel runs them every test runs (the crash and stall tests expect what this tree's
  # reports can name without libdw). Under the emulator, the tests of crash and stall reports
  # (signals delivered and stacks walked by the emulator, not the kernel), of the paused clock's
  # wall-time bounds and a death test that re-executes its own program (only the kernel can) are
  # left out. DRAVIK_M32_EMULATOR=ON (tests/CMakeLists.txt) runs the tree so on any kernel.
  note_failed_build "the savegame test runs its twin there, and fails where the twin is missing"
  local m32_exclude='^$'
  if grep -q '^QEMU_I386:FILEPATH=/' build/m32/CMakeCache.txt; then
    m32_exclude='^(Crash\.|DedicatedCrash\.|Watchdog\.|Clock\.|MarrowRuntime\.FatalWithoutHostAborts$)'
    echo "32-bit tests run under qemu-i386; not run there: $m32_exclude"
  fi
  DRAVIK_OTHER_BUILD=$PWD/build/test ctest_with_retries build/m32 -j"$JOBS" --output-on-failure --timeout 600 \
        -E "$m32_exclude"
  [ "$build" -eq 0 ]
}

# A decoder's target may take no more in one allocation than the product promises for what it
# decodes, so a file that makes it take more (a bomb) is a finding: a still picture 64 MB in all,
# a menu picture (a font's glyphs are drawn from one) 4096 x 4096 RGBA, a texture's rows at most
# 4096 x 4096 pixels of 16-bit RGBA (136 MB), a model texture 8192 x 8192 RGBA, a menu font's
# file 32 MB, a sound's 16-bit samples at most two a byte of its file (the inputs stay under a
# MB); others the RSS bound.
fuzz_malloc_limit() {
  case "$1" in
    fuzz_pcx | fuzz_cin | fuzz_m32 | fuzz_fnt) echo 64 ;;
    fuzz_gl3_image) echo 136 ;;
    fuzz_tga) echo 256 ;;
    fuzz_ttf) echo 32 ;;
    fuzz_wav | fuzz_adp | fuzz_ambient | fuzz_dms | fuzz_eal) echo 16 ;;
    *) echo 4096 ;;
  esac
}

fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_FUZZ=ON \
        -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" >/dev/null
  local build=0 seeds=0 target name corpus targets=() fuzz_failed=0
  cmake --build build/fuzz -j"$JOBS" -- -k 0 || build=$?
  [ "$build" -eq 0 ] || echo "fuzz: the build failed (status $build): the targets it made run"
  rm -rf build/fuzz-seeds build/fuzz-corpus
  # The seeds come from the 64-bit tree; without them the targets start from empty corpora, and
  # the leg fails for what it could not do.
  note_failed_build "its seed writer may be missing or older than its sources"
  if [ -x build/test/tests/dv_fuzz_seeds ]; then
    build/test/tests/dv_fuzz_seeds build/fuzz-seeds || seeds=$?
    [ "$seeds" -eq 0 ] || echo "fuzz: the seed writer failed (status $seeds): the targets start from what it wrote"
  else
    seeds=1
    echo "fuzz: no seed writer (build/test/tests/dv_fuzz_seeds was not built): the targets start from empty corpora"
  fi
  # Each target is for the functions its row of tests/fuzz/reaches.txt names: beside its fuzzing
  # run, its seeds run once with the coverage printed (function names by llvm-symbolizer), and a
  # target whose seeds do not reach each of them fails, so that a target whose inputs stop before
  # its parser cannot pass as if it tested it.
  local symbolizer reaches=tests/fuzz/reaches.txt seed_dir
  symbolizer=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)
  [ -n "$symbolizer" ] || echo "fuzz: no llvm-symbolizer: the coverage names no function, and every target fails its check"
  # The targets run side by side, as many as there are cores; their lines are printed in order after.
  for target in build/fuzz/tests/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=build/fuzz-corpus/${name#fuzz_}
    mkdir -p "$corpus"
    seed_dir=()
    if [ -d "build/fuzz-seeds/${name#fuzz_}" ]; then
      cp build/fuzz-seeds/"${name#fuzz_}"/* "$corpus"/ 2>/dev/null || true
      seed_dir=("build/fuzz-seeds/${name#fuzz_}")
    fi
    targets+=("$target")
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
    (
      status=0
      ASAN_OPTIONS="$ASAN_OPTIONS${symbolizer:+:external_symbolizer_path=$symbolizer}" \
        "$target" -runs=0 -print_coverage=1 -rss_limit_mb=4096 -malloc_limit_mb="$(fuzz_malloc_limit "$name")" \
        "${seed_dir[@]}" >build/fuzz-corpus/"$name".coverage 2>&1 &
      "$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=4096 -malloc_limit_mb="$(fuzz_malloc_limit "$name")" \
        -artifact_prefix=build/fuzz-corpus/"$name"- "$corpus" >build/fuzz-corpus/"$name".log 2>&1 || status=$?
      wait || true
      echo "$status" >build/fuzz-corpus/"$name".status
    ) &
  done
  wait
  local func funcs unreached
  for target in "${targets[@]}"; do
    name=$(basename "$target")
    funcs=$(awk -v t="$name" '$1 == t { for (i = 2; i <= NF; i++) print $i }' "$reaches")
    unreached=()
    if [ -z "$funcs" ]; then
      unreached=("(no row in $reaches names the functions it is for)")
    fi
    for func in $funcs; do
      grep -Eq "^COVERED_FUNC: hits: [0-9]+ edges: [0-9]+/[0-9]+ (.*[ :])?$func(\[abi:[a-z0-9]+\])?\(" build/fuzz-corpus/"$name".coverage ||
        unreached+=("$func")
    done
    if [ "$(cat build/fuzz-corpus/"$name".status 2>/dev/null)" != 0 ]; then
      echo "fuzz $name: FAILED"; tail -n 60 build/fuzz-corpus/"$name".log
      fuzz_failed=$((fuzz_failed + 1))
    elif [ "${#unreached[@]}" -ne 0 ]; then
      echo "fuzz $name: FAILED: its seeds do not reach ${unreached[*]}" \
        "($(grep -c '^COVERED_FUNC' build/fuzz-corpus/"$name".coverage) functions reached: build/fuzz-corpus/$name.coverage)"
      fuzz_failed=$((fuzz_failed + 1))
    else
      echo "fuzz $name: ok ($(grep -o 'Done [0-9]* runs in [0-9]* second(s)' build/fuzz-corpus/"$name".log | tail -n 1))"
    fi
    if [ "$(cat build/fuzz-corpus/"$name".status 2>/dev/null)" != 0 ] && [ "${#unreached[@]}" -ne 0 ]; then
      echo "fuzz $name: and its seeds do not reach ${unreached[*]}"
    fi
  done
  echo "fuzz: $((${#targets[@]} - fuzz_failed)) passed, $fuzz_failed failed"
  if [ "${#targets[@]}" -eq 0 ]; then
    echo "fuzz: no target was built (build/fuzz/tests/fuzz/fuzz_*)"
    return 1
  fi
  [ "$fuzz_failed" -eq 0 ] && [ "$build" -eq 0 ] && [ "$seeds" -eq 0 ]
}

run_leg "64-bit tree (AddressSanitizer, UndefinedBehaviorSanitizer, -O2)" tree64
run_leg "benchmarks (one short run each)" benchmarks
run_leg "32-bit tree" tree32
run_leg "fuzz targets (${FUZZ_SECONDS}s each)" fuzz

echo "== legs"
for i in "${!leg_names[@]}"; do
  echo "${leg_names[$i]}: ${leg_lines[$i]}"
done
exit "$any_failed"
