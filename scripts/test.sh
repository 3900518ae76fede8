#!/usr/bin/env bash
# Builds and runs every test: the sanitized 64-bit tree and one short run of each benchmark, the
# -m32 tree and the fuzz targets.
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

leg_start=$SECONDS
echo "== 64-bit tree (AddressSanitizer, UndefinedBehaviorSanitizer, -O2)"
# -O2, as people build: faults that depend on optimization (inlining, devirtualization) show here.
# A compiler warning fails this leg (DRAVIK_WERROR): the trees are kept free of them.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_SANITIZE=ON -DDRAVIK_WERROR=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-g -O2" -DCMAKE_C_FLAGS_DEBUG="-g -O2" >/dev/null
cmake --build build/test -j"$JOBS"
ctest_with_retries build/test -j"$JOBS" --output-on-failure --timeout 600
echo "64-bit tree: $((SECONDS - leg_start)) s"

leg_start=$SECONDS
echo "== benchmarks (one short run each)"
# Not a measurement (the tree is sanitized): a benchmark that crashes or fails its own checks
# fails here rather than at the next measurement. A failed check (SkipWithError) makes the
# benchmark exit 1 (bench/checked_main.cpp), and the library's "ERROR OCCURRED" in its log fails
# it too, whatever its status. DRAVIK_BENCH_SMOKE lets a heavy one take a smaller input.
bench_failed=0
bench_count=0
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
echo "benchmarks: $((bench_count - bench_failed)) ran, $bench_failed failed ($((SECONDS - leg_start)) s)"
[ "$bench_failed" -eq 0 ]

leg_start=$SECONDS
echo "== 32-bit tree"
cmake -S . -B build/m32 -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_M32=ON >/dev/null
cmake --build build/m32 -j"$JOBS"
# Where the kernel refuses 32-bit programs the tree's tests run under qemu-i386 (set up when the
# tree is configured); the savegame test compares this tree's saves with the 64-bit tree's.
# Where the kernel runs them every test runs (the crash and stall tests expect what this tree's
# reports can name without libdw). Under the emulator, the tests of crash and stall reports
# (signals delivered and stacks walked by the emulator, not the kernel), of the paused clock's
# wall-time bounds, a death test that re-executes its own program (only the kernel can), and the
# two that end the server with a signal (after a signal, the emulator's pthread_join fails with
# EDEADLK) are left out.
m32_exclude='^$'
if grep -q '^QEMU_I386:FILEPATH=/' build/m32/CMakeCache.txt; then
  m32_exclude='^(Crash\.|DedicatedCrash\.|Watchdog\.|Clock\.|MarrowRuntime\.FatalWithoutHostAborts$'
  m32_exclude+='|DedicatedConsole\.PipedLines(RunAndSigtermQuitsCleanly|AreGatheredAndCut)$)'
  echo "32-bit tests run under qemu-i386; not run there: $m32_exclude"
fi
DRAVIK_OTHER_BUILD=$PWD/build/test ctest_with_retries build/m32 -j"$JOBS" --output-on-failure --timeout 600 \
      -E "$m32_exclude"
echo "32-bit tree: $((SECONDS - leg_start)) s"

echo "== fuzz targets (${FUZZ_SECONDS}s each)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_FUZZ=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" >/dev/null
cmake --build build/fuzz -j"$JOBS"
rm -rf build/fuzz-seeds build/fuzz-corpus
build/test/tests/dv_fuzz_seeds build/fuzz-seeds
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
# The targets run side by side, as many as there are cores; their lines are printed in order after.
targets=()
for target in build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=build/fuzz-corpus/${name#fuzz_}
  mkdir -p "$corpus"
  if [ -d "build/fuzz-seeds/${name#fuzz_}" ]; then cp build/fuzz-seeds/"${name#fuzz_}"/* "$corpus"/ 2>/dev/null || true; fi
  targets+=("$target")
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  (
    status=0
    "$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=4096 -malloc_limit_mb="$(fuzz_malloc_limit "$name")" \
      -artifact_prefix=build/fuzz-corpus/"$name"- "$corpus" >build/fuzz-corpus/"$name".log 2>&1 || status=$?
    echo "$status" >build/fuzz-corpus/"$name".status
  ) &
done
wait
fuzz_failed=0
fuzz_count=${#targets[@]}
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ "$(cat build/fuzz-corpus/"$name".status 2>/dev/null)" = 0 ]; then
    echo "fuzz $name: ok ($(grep -o 'Done [0-9]* runs in [0-9]* second(s)' build/fuzz-corpus/"$name".log | tail -n 1))"
  else
    echo "fuzz $name: FAILED"; tail -n 60 build/fuzz-corpus/"$name".log
    fuzz_failed=$((fuzz_failed + 1))
  fi
done
echo "fuzz: $((fuzz_count - fuzz_failed)) passed, $fuzz_failed failed"
[ "$fuzz_failed" -eq 0 ]
