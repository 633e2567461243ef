#!/usr/bin/env bash
# desktop_smoke.sh <zyq-qorvel> <close-request>
set -uo pipefail
APP=$1
CLOSE_REQUEST=$2
TITLE="TolvaneAlpha辅助工具"

for tool in Xvfb xdotool xwininfo import convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
[[ -x $APP && -x $CLOSE_REQUEST ]] || { echo "SKIP: binaries not built"; exit 77; }

WORK=$(mktemp -d)
XVFB_PID=""
APP_PID=""
cleanup() {
  [[ -n $APP_PID ]] && kill "$APP_PID" 2>/dev/null
  [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- application output"
  tail -n 40 "$WORK/app.log" 2>/dev/null
  exit 1
}

# A free display number, chosen by the server itself.
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [[ -s $WORK/display ]] && break; sleep 0.1; done
[[ -s $WORK/display ]] || { echo "SKIP: Xvfb did not start"; exit 77; }
export DISPLAY=":$(head -n1 "$WORK/display")"

export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_STATE_HOME=$WORK/state XDG_CACHE_HOME=$WORK/cache
mkdir -p "$HOME"
export ZYQ_LOG_STDOUT=0 NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
# A set-up step that fails ends the process with its text and leaves no window.
ulimit -c 0  # the failed start aborts; no core file
touch "$WORK/not-a-folder"
XDG_DATA_HOME=$WORK/not-a-folder "$APP" >"$WORK/failed.log" 2>&1
failed_status=$?
((failed_status != 0)) || fail "start-up with an unusable data folder ended with status 0"
grep -q "error while running application: failed to create app data directory at" "$WORK/failed.log" ||
  fail "the set-up error was not reported: $(tail -n 3 "$WORK/failed.log")"
[[ -z $(xdotool search --name "$TITLE" 2>/dev/null) ]] || fail "a window stayed open after a failed start"

if command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- "$APP" >"$WORK/app.log" 2>&1 &
else
  "$APP" >"$WORK/app.log" 2>&1 &
fi
APP_PID=$!

# "<id> <width> <height>" of every mapped window with the product title.
visible_windows() {
  for id in $(xdotool search --onlyvisible --name "$TITLE" 2>/dev/null); do
    local info
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    echo "$id $(awk '/Width:/{print $2}' <<<"$info") $(awk '/Height:/{print $2}' <<<"$info")"
  done
}

# The splash window shows first, and "main" is not visible while it does.
splash_seen=0
for _ in $(seq 300); do
  kill -0 "$APP_PID" 2>/dev/null || fail "the application ended during start-up"
  wins=$(visible_windows)
  if grep -q " 460 280$" <<<"$wins"; then
    grep -q " 1600 1040$" <<<"$wins" && fail "main was visible together with the splash window"
    splash_seen=1
    break
  fi
  grep -q " 1600 1040$" <<<"$wins" && fail "main became visible before any splash window"
  sleep 0.1
done
((splash_seen)) || fail "no splash window of 460 x 280 appeared"

# After close_startup_splashscreen (called by the front end) main is shown, splash gone.
main_id=""
for _ in $(seq 600); do
  kill -0 "$APP_PID" 2>/dev/null || fail "the application ended before main showed"
  wins=$(visible_windows)
  if grep -q " 1600 1040$" <<<"$wins" && ! grep -q " 460 280$" <<<"$wins"; then
    main_id=$(awk '$2 == 1600 && $3 == 1040 {print $1; exit}' <<<"$wins")
    break
  fi
  sleep 0.1
done
[[ -n $main_id ]] || fail "main did not become visible at 1600 x 1040 without the splash"

# Screenshot: not blank, and the Chinese text has a CJK font to render with.
sleep 3
import -window "$main_id" "$WORK/main.png" || fail "screenshot failed"
colours=$(convert "$WORK/main.png" -format %k info:)
((colours > 16)) || fail "screenshot looks blank ($colours colours)"
light=$(convert "$WORK/main.png" -colorspace Gray -threshold 50% -format "%[fx:mean*w*h]" info: | cut -d. -f1)
((light > 200)) || fail "screenshot shows no text ($light light pixels)"
if command -v fc-match >/dev/null 2>&1; then
  family=$(fc-match -f '%{family}' 'sans-serif:lang=zh-cn')
  grep -qiE 'CJK|SC|Hei|Song|Ming|Gothic' <<<"$family" || fail "no CJK font for Chinese text (got $family)"
fi
[[ -n ${ZYQ_SMOKE_SCREENSHOT:-} ]] && cp "$WORK/main.png" "$ZYQ_SMOKE_SCREENSHOT"

# Closing main asks for confirmation; answering "退出" ends the process with status 0.
"$CLOSE_REQUEST" "$main_id" || fail "could not send the close request"
dialog=""
for _ in $(seq 100); do
  dialog=$(xdotool search --onlyvisible --name "退出确认" 2>/dev/null | head -n1)
  [[ -n $dialog ]] && break
  sleep 0.1
done
[[ -n $dialog ]] || fail "no exit confirmation appeared"
kill -0 "$APP_PID" 2>/dev/null || fail "the application ended before the question was answered"
xdotool windowfocus --sync "$dialog" 2>/dev/null
xdotool key --window "$dialog" Return
for _ in $(seq 150); do
  kill -0 "$APP_PID" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$APP_PID" 2>/dev/null && fail "the application did not exit after 退出"
wait "$APP_PID"
status=$?
APP_PID=""
((status == 0)) || fail "exit status $status"
echo "PASS"
