#!/usr/bin/env bash
# The start-up benchmark: from the launch of zyq-qorvel under Xvfb to its main window
# mapped and painted with the sign-in card, watched from outside the process.
#
#   bench/startup/startup_bench.sh [--app PATH] [--watch PATH] [--runs N] [--warmup N]
#                                  [--existing-data]
#
# --app PATH        the desktop executable (default: build/zyq-qorvel of this tree)
# --watch PATH      the X11 watcher (default: build/bench/startup/bench_startup_watch)
# --runs N          launches (default 10); the medians are printed
# --warmup N        launches before those, not counted (default 1): the first launch in a
#                   new X and D-Bus session also starts the session's services (the
#                   accessibility bus) that a desktop session has running already
# --existing-data   every launch after the first reuses one data folder (a second start)
#                   instead of a fresh folder per launch
#
# One Xvfb server and one session bus serve all launches. Before each launch the watcher
# follows the root window's children; the clock is read right before the launch. Mapped:
# the 1600 x 1040 window's MapNotify. Painted: the first grab of that window (taken back
# to back, 20 ms apart, from its mapping) that matches the window once settled 3 s later,
# the sign-in card (see startup_watch.c). Each launch ends by SIGTERM.
set -uo pipefail
cd "$(dirname "$0")/../.."

APP=build/zyq-qorvel
WATCH=build/bench/startup/bench_startup_watch
RUNS=10
WARMUP=1
EXISTING=0
while (($#)); do
  case $1 in
    --app) APP=$2; shift 2 ;;
    --watch) WATCH=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --warmup) WARMUP=$2; shift 2 ;;
    --existing-data) EXISTING=1; shift ;;
    *) echo "usage: $0 [--app PATH] [--watch PATH] [--runs N] [--warmup N] [--existing-data]" >&2; exit 2 ;;
  esac
done
for tool in Xvfb dbus-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
[[ -x $APP && -x $WATCH ]] || { echo "missing $APP or $WATCH; build first (scripts/build.sh)" >&2; exit 1; }

WORK=$(mktemp -d)
XVFB_PID=""
BUS_PID=""
APP_PID=""
WATCH_PID=""
cleanup() {
  [[ -n $APP_PID ]] && kill "$APP_PID" 2>/dev/null
  [[ -n $WATCH_PID ]] && kill "$WATCH_PID" 2>/dev/null
  [[ -n $BUS_PID ]] && kill "$BUS_PID" 2>/dev/null
  [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [[ -s $WORK/display ]] && break; sleep 0.1; done
[[ -s $WORK/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/display")"
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
  read -r address
  read -r pid
  echo "export DBUS_SESSION_BUS_ADDRESS='$address'; BUS_PID=$pid"
})"
export ZYQ_LOG_STDOUT=0 NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1

now_ms() { local t=${EPOCHREALTIME/./}; echo "${t:0:-3}"; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print int((a[NR/2]+a[NR/2+1])/2)}'; }
field() { awk -v k="$1" '$1 == k {print $2; exit}' "$2"; }

one_launch() {
  local n=$1 data=$2 out=$WORK/watch-$n t0
  mkdir -p "$data/home"
  # A display that stops answering ends the watcher instead of the benchmark hanging.
  timeout 90 "$WATCH" 3000 >"$out" &
  WATCH_PID=$!
  for _ in $(seq 500); do grep -q ready "$out" 2>/dev/null && break; sleep 0.01; done
  t0=$(now_ms)
  HOME=$data/home XDG_DATA_HOME=$data/data XDG_STATE_HOME=$data/state XDG_CACHE_HOME=$data/cache \
    "$APP" >"$WORK/app-$n.log" 2>&1 &
  APP_PID=$!
  wait "$WATCH_PID"
  local watched=$?
  WATCH_PID=""
  kill "$APP_PID" 2>/dev/null
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
  if ((watched != 0)); then
    echo "launch $n: no painted main window (watcher status $watched)" >&2
    tail -n 20 "$WORK/app-$n.log" >&2
    return 1
  fi
  local splash mapped painted
  splash=$(field splash "$out")
  mapped=$(($(field mapped "$out") - t0))
  painted=$(($(field painted "$out") - t0))
  echo "launch $n: splash $((${splash:-t0} - t0)) ms, main mapped $mapped ms, sign-in card painted $painted ms"
  ((n > 0)) || return 0
  echo "$mapped" >>"$WORK/mapped"
  echo "$painted" >>"$WORK/painted"
}

# Warm-up launches are numbered from 1 - WARMUP to 0.
for n in $(seq $((1 - WARMUP)) "$RUNS"); do
  if ((EXISTING)); then data=$WORK/data; else data=$WORK/data-$n; fi
  one_launch "$n" "$data" || exit 1
  ((EXISTING)) || rm -rf "$data"
done
echo "median of $RUNS ($( ((EXISTING)) && echo "existing data folder" || echo "fresh data folder")):" \
  "main mapped $(median <"$WORK/mapped") ms, painted $(median <"$WORK/painted") ms;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
