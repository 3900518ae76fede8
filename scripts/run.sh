#!/usr/bin/env bash
# Builds the programs (release) and runs them:
#   scripts/run.sh [arguments]          Dravik on the sample level with the GL renderer; without a
#                                       display it runs under Xvfb, takes a screenshot once the level
#                                       is up and prints where it is
#   scripts/run.sh --sample [arguments] Dravik-ded in the sample folder with the arguments
#   scripts/run.sh --ded [arguments]    Dravik-ded with the arguments
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"
# The build shows its progress: a first build compiles every source (many minutes on a small
# machine); later runs only rebuild what changed.
if [ ! -f "$root/build/run/build.ninja" ]; then
  echo "run.sh: configuring the release build in build/run"
fi
cmake -S "$root" -B "$root/build/run" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDRAVIK_TESTS=OFF -DDRAVIK_BENCH=OFF >/dev/null
echo "run.sh: building the programs (ninja's progress follows: [done/total] step)"
cmake --build "$root/build/run" -j"$(nproc)"
sample="$root/build/run/sample"
# Written anew on every run, so that the folder always matches the dvsample just built; what the
# program keeps there itself (user/, home/) stays.
write_sample() {
  "$root/build/run/dvsample" "$sample"
}

mode=game
case "${1:-}" in
  --sample) mode=ded-sample; shift ;;
  --ded) mode=ded; shift ;;
esac

if [ "$mode" != game ]; then
  if [ "$mode" = ded-sample ]; then
    write_sample
    cd "$sample"
  fi
  if [ -x "$root/build/run/Dravik-ded" ]; then
    exec "$root/build/run/Dravik-ded" "$@"
  fi
  echo "Dravik-ded is not built yet; built so far:"
  find "$root/build/run" -maxdepth 1 -type f -perm -u+x -printf '  %f\n'
  exit 1
fi

write_sample
cd "$sample"
game=("$root/build/run/Dravik" +set dv_noimport 1 +set vid_renderer gl3 +map sample)
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "${game[@]}" "$@"
fi

# The program's help needs no window: shown here rather than lost in the virtual display's log.
for arg in "$@"; do
  case "${arg,,}" in --help|-h|-help|-\?|/\?) exec "$root/build/run/Dravik" "$arg" ;; esac
done

# No display: a virtual one, a picture once the level had time to come up, then quit.
frames="${DRAVIK_SHOT_FRAMES:-300}"
{
  for _ in $(seq "$frames"); do echo wait; done
  echo "screenshot png"
  echo quit
} > "$sample/base/dv_runshot.cfg"
# The program keeps its output in its data folder: a fresh one inside the sample folder.
export XDG_DATA_HOME="$sample/home"
log="$XDG_DATA_HOME/DRAVIK/stdout.txt"
rm -f "$log"
echo "No display: running under Xvfb (output: $log)"
# Nobody can answer a message box on the virtual display: a fatal error goes to the log only.
status=0
SDL_VIDEODRIVER=x11 LIBGL_ALWAYS_SOFTWARE=1 DRAVIK_NO_MSGBOX=1 \
  xvfb-run -a -s "-screen 0 1024x768x24" "${game[@]}" "$@" +exec dv_runshot.cfg >/dev/null 2>&1 || status=$?
shot="$(grep -ao 'Wrote k7_[0-9]*\.png' "$log" 2>/dev/null | tail -n1 | cut -d' ' -f2 || true)"
if [ -z "$shot" ]; then
  echo "No screenshot was written (Dravik ended with status $status); the last lines of the output:"
  tail -n 20 "$log" 2>/dev/null || true
  exit 1
fi
path="$(find "$sample" -name "$shot" -newer "$sample/base/dv_runshot.cfg" -print -quit 2>/dev/null || true)"
echo "Screenshot: ${path:-$shot}"
