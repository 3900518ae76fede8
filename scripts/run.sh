#!/usr/bin/env bash
# Builds the programs (release) and runs them:
#   scripts/run.sh [arguments]          Dravik on the sample level with the GL renderer; without a
#                                       display it runs under Xvfb, takes a screenshot once the level
#                                       is up and prints where it is
#   scripts/run.sh --sample [arguments] Dravik-ded in the sample folder with the arguments
#   scripts/run.sh --ded [arguments]    Dravik-ded with the arguments
#   scripts/run.sh --help               these switches and the arguments the program takes
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"
# The help, a frame count the run cannot use and a tool it lacks are answered before the build,
# not after its many minutes.
status=0
bash "$root/scripts/run_programs.sh" --before-build "$root/build/run" "$root/build/run/sample" "$@" || status=$?
case "$status" in
  0) ;;
  10) exit 0 ;;
  *) exit "$status" ;;
esac
# One run builds at a time: two builds in one tree write the same files at once (an archive
# read while another writes it, a link missing what the other has not written yet). A second run
# waits for the first's build, then finds nothing left to build; the lock goes with the build, so
# the first run's game never holds up the second.
mkdir -p "$root/build/run"
exec {build_lock}>>"$root/build/run/.run.sh.lock"
if ! flock -n "$build_lock"; then
  echo "run.sh: another scripts/run.sh is building the programs in build/run; this one waits for it to finish"
  flock "$build_lock"
fi
# The build shows its progress: a first build compiles every source (many minutes on a small
# machine); later runs only rebuild what changed.
if [ ! -f "$root/build/run/build.ninja" ]; then
  echo "run.sh: configuring the release build in build/run"
fi
cmake -S "$root" -B "$root/build/run" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDRAVIK_TESTS=OFF -DDRAVIK_BENCH=OFF >/dev/null
echo "run.sh: building the programs (ninja's progress follows: [done/total] step)"
cmake --build "$root/build/run" -j"$(nproc)"
exec {build_lock}>&-
# Writing the sample folder and starting the programs is a script of its own, which the tests run
# with the programs of the test tree.
exec bash "$root/scripts/run_programs.sh" "$root/build/run" "$root/build/run/sample" "$@"
