#!/usr/bin/env bash
# Writes the sample folder and starts the built programs on it; scripts/run.sh calls it once the
# release build is done (the tests call it with the programs of the test tree):
#   scripts/run_programs.sh <programs folder> <sample folder> [--sample|--ded] [arguments]
# With --before-build first, run.sh asks it before the build for what needs no program: the help
# (status 10 once shown) and what a run without a display needs (status 0 when nothing is wrong).
set -euo pipefail
before_build=0
if [ "${1:-}" = --before-build ]; then
  before_build=1
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: scripts/run_programs.sh [--before-build] <programs folder> <sample folder> [--sample|--ded] [arguments]" >&2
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

# Whether the arguments choose a user folder of their own (-user, or +set user): the person's
# choice, left alone.
names_user() {
  local prev= arg
  for arg in "$@"; do
    if [ "$arg" = -user ] || { [ "$prev" = +set ] && [ "$arg" = user ]; }; then
      return 0
    fi
    prev="$arg"
  done
  return 1
}

mode=game
case "${1:-}" in
  --sample) mode=ded-sample; shift ;;
  --ded) mode=ded; shift ;;
esac

# The script's own switches, then the program's arguments: the program's own help, once built.
for arg in "$@"; do
  case "${arg,,}" in
    --help|-h|-help|-\?|/\?)
      cat <<'USAGE'
usage: scripts/run.sh [--sample | --ded] [arguments]
  scripts/run.sh [arguments]           Dravik on the sample level with the GL renderer, the
                                       arguments added at the end; without a display it runs
                                       under Xvfb, takes a screenshot once the level is up and
                                       prints where it is
  scripts/run.sh --sample [arguments]  Dravik-ded in the sample folder with the arguments
  scripts/run.sh --ded [arguments]     Dravik-ded with the arguments, where you are
  DRAVIK_SHOT_FRAMES=<frames>          without a display: the frames drawn before the
                                       screenshot (default 300)
USAGE
      program=Dravik
      if [ "$mode" != game ]; then program=Dravik-ded; fi
      echo
      if [ -x "$bin/$program" ]; then
        echo "The arguments $program takes:"
        "$bin/$program" "$arg"
      else
        echo "The arguments $program takes: $program --help lists them once it is built (the first run of scripts/run.sh builds it)"
      fi
      if [ "$before_build" = 1 ]; then exit 10; fi
      exit 0
      ;;
  esac
done

# No display: a virtual one, a picture once the level had time to come up, then quit. What the
# run needs is checked before anything is written or started (before the build, from run.sh).
no_display=0
if [ "$mode" = game ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  no_display=1
  frames="${DRAVIK_SHOT_FRAMES:-300}"
  digits="${frames#"${frames%%[!0]*}"}"
  if ! [[ "$frames" =~ ^[0-9]+$ ]] || [ "${#digits}" -gt 10 ] || [ "$((10#${digits:-0}))" -gt 2147483647 ]; then
    echo "run.sh: DRAVIK_SHOT_FRAMES is \"$frames\": it takes the frames to draw before the picture, a whole number from 0 to 2147483647" >&2
    exit 2
  fi
  frames="$((10#${digits:-0}))"
  for tool in Xvfb:xvfb setsid:util-linux setpriv:util-linux mcookie:util-linux flock:util-linux; do
    if ! command -v "${tool%%:*}" >/dev/null; then
      echo "run.sh: there is no display, and the virtual one the game would run on needs ${tool%%:*} (Debian package ${tool#*:}), which is not installed" >&2
      exit 1
    fi
  done
  # The virtual display and the game end with the script through the parent-death signal.
  if ! refusal="$(setpriv --pdeathsig TERM -- true 2>&1)"; then
    echo "run.sh: there is no display, and the virtual one the game would run on needs setpriv --pdeathsig (util-linux 2.33 or later) to end with this script; $(command -v setpriv) does not take it: ${refusal%%$'\n'*}" >&2
    exit 1
  fi
fi
if [ "$before_build" = 1 ]; then
  exit 0
fi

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
    if ! names_user "$@"; then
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
      if [ "$user" = ded-user ]; then
        echo "run.sh: this sample server keeps its saves and configuration in $sample/$user"
      else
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

game=("$bin/Dravik" +set dv_noimport 1 +set vid_renderer gl3 +map sample)
if [ "$no_display" = 0 ]; then
  write_sample
  cd "$sample"
  # The program writes its output to its data folder, not to the terminal: say where.
  data="$HOME/.local/share"
  if [[ "${XDG_DATA_HOME:-}" == /* ]]; then data="$XDG_DATA_HOME"; fi
  echo "run.sh: Dravik writes its output to $data/DRAVIK/stdout.txt (errors to stderr.txt beside it)"
  exec "${game[@]}" "$@"
fi

write_sample
cd "$sample"
# Runs at once each keep their own picture and output: a run takes the first of the slots 1 to
# 32 whose lock no running run holds (the lock file's descriptor stays open in the script, the
# game and Xvfb for their life). Slot 1 is shot-user, home and dv_runshot.cfg; slot n adds -n.
slot="" locked=0
for n in $(seq 1 32); do
  suffix="$([ "$n" = 1 ] || echo "-$n")"
  exec 8>"shot-user$suffix.lock"
  if flock -n 8; then
    slot="$suffix" locked=1
    break
  fi
  exec 8>&-
done
if [ "$locked" = 0 ]; then
  echo "run.sh: 32 runs without a display already run in $sample; end one to start another" >&2
  exit 1
fi
# The game counts the frames itself: the config is one line whatever their number (a "wait" a
# frame outgrew the command buffer at a few thousand).
runshot="dv_runshot$slot.cfg"
printf 'dv_after %s "screenshot png; quit"\n' "$frames" > "$sample/base/$runshot"
# The run keeps its saves and configuration in a user folder of its own, as the sample server
# does: its save on entering the level and its config.cfg leave the player's in user/ (the
# autosave Continue loads among them) as they were.
shots="$sample"
if ! names_user "$@"; then
  game=("${game[0]}" -user "./shot-user$slot" "${game[@]:1}")
  shots="$sample/shot-user$slot"
fi
# The program keeps its output in its data folder: a fresh one inside the sample folder.
export XDG_DATA_HOME="$sample/home$slot"
log="$XDG_DATA_HOME/DRAVIK/stdout.txt"
if [ -n "$slot" ]; then
  echo "run.sh: another run without a display keeps shot-user and home; this one keeps shot-user$slot and home$slot"
fi
rm -f "$log"
mkdir -p "$XDG_DATA_HOME"
echo "No display: running under Xvfb (output: $log)"

# Runs a command that only the calling shell signals (a session of its own: Ctrl+C and a hang-up
# from the terminal come to the script, which passes them on) and that gets SIGTERM when that
# shell ends, however it ends, SIGKILL included (the parent-death signal). Should the shell have
# gone before that was asked for, the command's parent is no longer the shell and it does not run.
tied() {
  exec setsid -- setpriv --pdeathsig TERM -- bash -c '[ "$PPID" = "$0" ] && exec "$@"' "$$" "$@"
}
# Ends a child of the calling shell and waits for it: SIGTERM (the game quits as "quit" does), a
# second one after 2.5 s (the game then ends at once), SIGKILL after 3.5 s.
end_child() {
  local pid="$1" start elapsed sent=1
  if [ -z "$pid" ] || ! kill -TERM "$pid" 2>/dev/null; then
    return 0
  fi
  start="${EPOCHREALTIME//[!0-9]/}"
  while kill -0 "$pid" 2>/dev/null; do
    elapsed=$(((${EPOCHREALTIME//[!0-9]/} - start) / 1000))
    if [ "$sent" = 1 ] && [ "$elapsed" -ge 2500 ]; then
      kill -TERM "$pid" 2>/dev/null || true
      sent=2
    elif [ "$sent" = 2 ] && [ "$elapsed" -ge 3500 ]; then
      kill -KILL "$pid" 2>/dev/null || true
      sent=3
    fi
    sleep 0.05
  done
}
# How a process ended, from the status the shell gave: "with status 1", "by SIGKILL (signal 9)".
describe_end() {
  if [ "$1" -gt 128 ] && [ "$1" -lt 192 ]; then
    echo "by SIG$(kill -l $(($1 - 128)) 2>/dev/null || echo '?') (signal $(($1 - 128)))"
  else
    echo "with status $1"
  fi
}
# Whether a process runs: one that has ended and waits to be reaped (by whoever took it in when
# its parent went) does not.
alive() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ -n "$stat" ] && [ "${stat:0:1}" != Z ]
}
# Removes what an Xvfb that could not end by itself (SIGKILL) left in /tmp: its socket, while it
# is still the one that server made (its inode; a server started since on the number makes its
# own), and a lock file that still names it. Only once that process has gone; true when removed.
remove_xvfb_leftovers() {
  local number="$1" pid="$2" inode="$3" socket="/tmp/.X11-unix/X$1" removed=1
  if [ -z "$number" ] || [ -z "$pid" ] || alive "$pid"; then
    return 1
  fi
  if [ -n "$inode" ] && [ "$(stat -c %i "$socket" 2>/dev/null)" = "$inode" ]; then
    rm -f "$socket" && removed=0
  fi
  if [ "$(tr -d ' \n' 2>/dev/null < "/tmp/.X$number-lock")" = "$pid" ]; then
    rm -f "/tmp/.X$number-lock" && removed=0
  fi
  return "$removed"
}
# The keeper of the virtual display and the game: their parent, tied to the script. However the
# script ends (its end, a signal it passes on, SIGKILL), the keeper has SIGTERM and ends the game,
# then Xvfb, which takes its socket with it. It writes to the report (a descriptor) Xvfb's and
# the game's process ids, then the game's exit status, so that the script can tell the game's
# end from its own; Xvfb's error output goes to another descriptor, for the reason it did not
# start. Arguments: the cookie's file, the two descriptors, then the game's command.
keep_display() {
  local authority="$1" report="$2" errors="$3" number="" numbers xvfb="" inode="" game="" status=0 how waited read=1
  local ended="" code=0
  shift 3
  trap 'end_child "$game"; end_child "$xvfb"; remove_xvfb_leftovers "$number" "$xvfb" "$inode"; exit 143' TERM
  # The virtual display is an Xvfb of our own; a job of the keeper's, so that it can wait for
  # whichever of the two ends first. -noreset: SDL opens the display once to probe it and again
  # to use it, and a server that starts over when its last client leaves drops the second.
  # Its number is drawn at random from a range no other server picks (-displayfd alone would take
  # the lowest free one): a server on the lowest numbers that ends frees the number before it
  # removes its socket file, and one that starts on the number in that moment loses its own
  # socket to it, and gets the clients still meant for the other. A number that turns out to be
  # taken (Xvfb says "server already running") is drawn again.
  local tries size
  for ((tries = 1; ; tries++)); do
    number="" read=1
    size="$(stat -L -c %s "/proc/self/fd/$errors" 2>/dev/null || echo 0)"
    coproc XVFB { tied Xvfb ":$((1000 + RANDOM % 30000))" -displayfd 1 -screen 0 1024x768x24 \
                    -nolisten tcp -noreset -auth "$authority" 2>&"$errors"; }
    xvfb=$XVFB_PID
    if [ -n "${XVFB[0]:-}" ] && exec {numbers}<&"${XVFB[0]}"; then
      read=0
      read -r -t 60 -u "$numbers" number || read=$?
      exec {numbers}<&-
    fi
    if [ -n "$number" ] && [ ! -S "/tmp/.X11-unix/X$number" ]; then
      # It listens on the abstract socket alone: the socket folder would not take its file.
      how="it made no socket /tmp/.X11-unix/X$number"
      number=""
      end_child "$xvfb"
      break
    fi
    if [ -n "$number" ]; then
      break
    fi
    if [ "$read" -gt 128 ]; then
      how="it named no display within 60 s"
      end_child "$xvfb"
      break
    fi
    wait "$xvfb"
    how="it ended $(describe_end $?)"
    if [ "$tries" -ge 8 ] || ! tail -c +"$((size + 1))" "/proc/self/fd/$errors" | grep -aq 'server already running'; then
      break
    fi
  done
  if [ -z "$number" ]; then
    if [ -s "/proc/self/fd/$errors" ]; then
      echo "Xvfb did not start ($how): no virtual display to run on. Its last lines:"
      tail -n 6 "/proc/self/fd/$errors" | sed 's/^/  /'
    else
      echo "Xvfb did not start ($how): no virtual display to run on"
    fi
    if grep -aq 'socket to listen on\|lock file\|listener for unix' "/proc/self/fd/$errors"; then
      echo "(Xvfb makes its socket in /tmp/.X11-unix, and that folder in /tmp when it is missing: it must be writable)"
    fi
    echo nodisplay >&"$report"
    exit 125
  fi
  inode="$(stat -c %i "/tmp/.X11-unix/X$number" 2>/dev/null || true)"
  echo "xvfb $xvfb $number $inode" >&"$report"
  # Nobody can answer a message box on the virtual display: a fatal error goes to the log only.
  DISPLAY=":$number" XAUTHORITY="$authority" SDL_VIDEODRIVER=x11 LIBGL_ALWAYS_SOFTWARE=1 DRAVIK_NO_MSGBOX=1 \
    tied "$@" < /dev/null > /dev/null 2>&1 &
  game=$!
  echo "dravik $game" >&"$report"
  wait -n -p ended "$game" "$xvfb" 2>/dev/null || code=$?  # the shell's own "Killed" line: said below
  if [ "$ended" = "$game" ]; then
    status="$code"
  fi
  if [ "$ended" = "$xvfb" ]; then
    # Xvfb went first (killed, or it failed): the game has lost its display and ends; it is
    # ended should it not within 10 s.
    how=""
    if remove_xvfb_leftovers "$number" "$xvfb" "$inode"; then
      how="; the socket it left, /tmp/.X11-unix/X$number, is removed"
    fi
    echo "Xvfb ended $(describe_end "$code") while Dravik ran: Dravik lost its display$how"
    for ((waited = 0; waited < 200; waited++)); do
      kill -0 "$game" 2>/dev/null || break
      sleep 0.05
    done
    end_child "$game"
  fi
  if [ "$ended" != "$game" ]; then
    wait "$game" || status=$?
  fi
  game=""
  end_child "$xvfb"
  remove_xvfb_leftovers "$number" "$xvfb" "$inode" || true
  echo "status $status" >&"$report"
  exit "$status"
}

# Only a client holding the display's cookie may connect to it: no other user's program reads
# the game's window or keys. The cookie's file, one entry for any display of this machine
# (family 0xffff, no address or number), is removed as soon as it is open: Xvfb and the game
# read it through the descriptor they inherit, and nothing of it is left however the run ends.
# The keeper's report and Xvfb's error output are kept the same way.
cookie_file="$(mktemp "$XDG_DATA_HOME/cookie.XXXXXX")"
exec {cookie_fd}<>"$cookie_file"
rm -f "$cookie_file"
report_file="$(mktemp "$XDG_DATA_HOME/report.XXXXXX")"
exec {report_fd}<>"$report_file"
rm -f "$report_file"
errors_file="$(mktemp "$XDG_DATA_HOME/xvfb.XXXXXX")"
exec {errors_fd}<>"$errors_file"
rm -f "$errors_file"
cookie="$(mcookie)"
{
  printf '\xff\xff\x00\x00\x00\x00\x00\x12MIT-MAGIC-COOKIE-1\x00\x10'
  printf "$(sed 's/../\\x&/g' <<< "$cookie")"
} >&"$cookie_fd"

tied bash -c "$(declare -f tied end_child describe_end alive remove_xvfb_leftovers keep_display); keep_display \"\$@\"" \
  keep_display "/proc/self/fd/$cookie_fd" "$report_fd" "$errors_fd" "${game[@]}" "$@" +exec "$runshot" &
keeper=$!
trap 'if kill -TERM "$keeper" 2>/dev/null; then wait "$keeper" || true; fi' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
status=0
wait "$keeper" 2>/dev/null || status=$?  # the shell's own "Killed" line: said below
xvfb="" number="" inode="" dravik="" ended=""
while read -r what first second third; do
  case "$what" in
    xvfb) xvfb="$first" number="$second" inode="$third" ;;
    dravik) dravik="$first" ;;
    status) ended="$first" ;;
    nodisplay) exit 1 ;;  # the keeper said why
  esac
done < "/proc/self/fd/$report_fd"
if [ -z "$ended" ]; then
  # The keeper went before the game (killed): the parent-death signal has told the game and Xvfb
  # to end; the script waits for them, up to 10 s, and removes what Xvfb could not.
  echo "The process that keeps the virtual display and Dravik ended $(describe_end "$status") before Dravik $([ -n "$dravik" ] && echo did || echo started); Dravik and Xvfb were told to end"
  for ((waited = 0; waited < 200; waited++)); do
    if ! { [ -n "$dravik" ] && alive "$dravik"; } && ! { [ -n "$xvfb" ] && alive "$xvfb"; }; then
      break
    fi
    sleep 0.05
  done
  for pid in $dravik $xvfb; do
    if alive "$pid"; then
      echo "Process $pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo '?')) still runs 10 s later"
    fi
  done
  if remove_xvfb_leftovers "$number" "$xvfb" "$inode"; then
    echo "The socket Xvfb left, /tmp/.X11-unix/X$number, is removed"
  fi
  exit 1
fi
shot="$(grep -ao 'Wrote k7_[0-9]*\.png' "$log" 2>/dev/null | tail -n1 | cut -d' ' -f2 || true)"
if [ -z "$shot" ]; then
  echo "No screenshot was written (Dravik ended $(describe_end "$ended")); the last lines of the output:"
  tail -n 20 "$log" 2>/dev/null || true
  exit 1
fi
path="$(find "$shots" -name "$shot" -newer "$sample/base/$runshot" -print -quit 2>/dev/null || true)"
echo "Screenshot: ${path:-$shot}"
