#!/usr/bin/env bash
# Writes the sample folder and starts the built programs on it; scripts/run.sh calls it once the
# release build is done (the tests call it with the programs of the test tree):
#   scripts/run_programs.sh <programs folder> <sample folder> [--sample|--ded] [arguments]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: scripts/run_programs.sh <programs folder> <sample folder> [--sample|--ded] [arguments]" >&2
  exit 2
fi
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
bin="$(absolute "$1")"
sample="$(absolute "$2")"
shift 2
# Written anew on every run, so that the folder always matches the dvsample just built; what the
# programs keep there themselves (user/, ded-user*/, home/) stays. The folder is this script's:
# the pak an earlier dvsample wrote there, before its mark held a digest, is replaced too; any
# other pak is left for its owner, and the run stops with dvsample's reason.
write_sample() {
  "$bin/dvsample" --replace-older "$sample"
}

mode=game
case "${1:-}" in
  --sample) mode=ded-sample; shift ;;
  --ded) mode=ded; shift ;;
esac

if [ "$mode" != game ]; then
  ded=("$bin/Dravik-ded")
  if [ "$mode" = ded-sample ]; then
    write_sample
    cd "$sample"
    # The server keeps its saves and configuration in a user folder of its own: the player's
    # autosave and config.cfg in user/ stay the game's. Two servers never share one: each takes
    # the first of ded-user, ded-user-2, ... whose lock no running server holds (the lock file's
    # descriptor stays open in the server for its life). The folder is given as the start-up
    # switch, which sets it before the file system starts. A folder of the operator's own (-user,
    # or +set user) is theirs to choose.
    given=no prev=
    for arg in "$@"; do
      if [ "$arg" = -user ] || { [ "$prev" = +set ] && [ "$arg" = user ]; }; then
        given=yes
      fi
      prev="$arg"
    done
    if [ "$given" = no ]; then
      user=
      for n in $(seq 1 32); do
        folder="ded-user$([ "$n" = 1 ] || echo "-$n")"
        exec 9>"$folder.lock"
        if flock -n 9; then
          user="$folder"
          break
        fi
        exec 9>&-
      done
      if [ -z "$user" ]; then
        echo "run.sh: 32 sample servers already run in $sample; end one to start another" >&2
        exit 1
      fi
      if [ "$user" != ded-user ]; then
        echo "run.sh: another sample server keeps ded-user; this one keeps its saves in $sample/$user"
      fi
      ded+=(-user "./$user")
    fi
  fi
  if [ -x "$bin/Dravik-ded" ]; then
    exec "${ded[@]}" "$@"
  fi
  echo "Dravik-ded is not built yet; built so far:"
  find "$bin" -maxdepth 1 -type f -perm -u+x -printf '  %f\n'
  exit 1
fi

write_sample
cd "$sample"
game=("$bin/Dravik" +set dv_noimport 1 +set vid_renderer gl3 +map sample)
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "${game[@]}" "$@"
fi

# The program's help needs no window: shown here rather than lost in the virtual display's log.
for arg in "$@"; do
  case "${arg,,}" in --help|-h|-help|-\?|/\?) exec "$bin/Dravik" "$arg" ;; esac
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
# The virtual display is an Xvfb of our own on a free number it picks itself, with no authority
# file to leave behind in the temporary folder; it ends with the script, however that ends.
exec {numbers}< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
number=""
read -r -t 60 -u "$numbers" number || true
if [ -z "$number" ]; then
  echo "Xvfb did not start: no virtual display to run on"
  exit 1
fi
# Nobody can answer a message box on the virtual display: a fatal error goes to the log only.
status=0
DISPLAY=":$number" SDL_VIDEODRIVER=x11 LIBGL_ALWAYS_SOFTWARE=1 DRAVIK_NO_MSGBOX=1 \
  "${game[@]}" "$@" +exec dv_runshot.cfg >/dev/null 2>&1 || status=$?
shot="$(grep -ao 'Wrote k7_[0-9]*\.png' "$log" 2>/dev/null | tail -n1 | cut -d' ' -f2 || true)"
if [ -z "$shot" ]; then
  echo "No screenshot was written (Dravik ended with status $status); the last lines of the output:"
  tail -n 20 "$log" 2>/dev/null || true
  exit 1
fi
path="$(find "$sample" -name "$shot" -newer "$sample/base/dv_runshot.cfg" -print -quit 2>/dev/null || true)"
echo "Screenshot: ${path:-$shot}"
