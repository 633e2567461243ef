#!/usr/bin/env bash
# desktop_smoke.sh <zyq-qorvel> <close-request> <fake-brain>
set -uo pipefail
APP=$1
CLOSE_REQUEST=$2
FAKE_BRAIN=$3
TITLE="TolvaneAlpha辅助工具"

for tool in Xvfb xdotool xwininfo import convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
[[ -x $APP && -x $CLOSE_REQUEST && -x $FAKE_BRAIN ]] || { echo "SKIP: binaries not built"; exit 77; }

WORK=$(mktemp -d)
XVFB_PID=""
APP_PID=""
BRAIN_PID=""
cleanup() {
  [[ -n $APP_PID ]] && kill "$APP_PID" 2>/dev/null
  [[ -n $BRAIN_PID ]] && kill "$BRAIN_PID" 2>/dev/null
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

# The fake BRAIN to sign in to; the maker's service is a closed loopback port.
"$FAKE_BRAIN" --port 0 --alphas 2 >"$WORK/brain.log" 2>&1 &
BRAIN_PID=$!
for _ in $(seq 100); do grep -q 'listening on' "$WORK/brain.log" && break; sleep 0.1; done
ZYQ_BRAIN_API_BASE=$(grep -o 'listening on http://127\.0\.0\.1:[0-9]*' "$WORK/brain.log" | head -n1 | cut -d' ' -f3)
[[ -n $ZYQ_BRAIN_API_BASE ]] || fail "the fake BRAIN did not start: $(cat "$WORK/brain.log")"
export ZYQ_BRAIN_API_BASE ZYQ_APP_API_BASE=http://127.0.0.1:9/api/app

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

# The form controls of the left column (the step-1 form) in a screenshot, one line each:
# "<w>x<h>+<x>+<y> <contrast>", the contrast (WCAG) between the box's colour and the
# colour of its text that stands out most from it, measured in the left half of the box
# (the text; a drop-down arrow lies at the right). Boxes are the regions of one colour
# after grey levels are binned by 6: a control (#141414) stays apart from its card
# (#1b1b1b) and the faint watermark stays inside it.
grey() { convert "$1" -crop "$2" +repage -colorspace Gray -format "$3" info:; }
form_controls() {
  local form=$WORK/form.png
  convert "$1" -crop 400x760+20+64 +repage "$form" || return
  convert "$form" -fx 'floor(u*255/6)*6/255' -define connected-components:verbose=true \
    -define connected-components:area-threshold=1500 -connected-components 4 null: |
    awk 'NR > 1 { split($2, g, /[x+]/); if (g[2] >= 30 && g[2] <= 46 && g[1] >= 120) print $2 }' |
    while read -r geom; do
      IFS='x+' read -r w h x y <<<"$geom"
      local back lo hi
      back=$(grey "$form" "1x1+$((x + 3))+$((y + h / 2))" '%[fx:mean]')
      read -r lo hi < <(grey "$form" "$((w / 2))x$((h - 8))+$((x + 4))+$((y + 4))" '%[fx:minima] %[fx:maxima]')
      awk -v bg="$back" -v lo="$lo" -v hi="$hi" -v geom="$geom" '
        function linear(c) { return (c <= 0.04045) ? c / 12.92 : ((c + 0.055) / 1.055) ^ 2.4 }
        BEGIN {
        bg = linear(bg); lo = linear(lo); hi = linear(hi)
        text = (hi - bg > bg - lo) ? hi : lo
        light = (text > bg) ? text : bg; dark = (text > bg) ? bg : text
        printf "%s %.2f\n", geom, (light + 0.05) / (dark + 0.05) }'
    done
}

# Signed in to the fake BRAIN through the form, the window opens the step-1 form, whose
# drop-down lists (data set, region, delay, universe, type, neutralization) and number
# fields must read as well in the system web view as the page means them to.
xdotool windowfocus --sync "$main_id" 2>/dev/null
xdotool key --window "$main_id" Tab
xdotool type --delay 30 "user@example.com"
xdotool key Tab
xdotool type --delay 30 "secret"
xdotool key Return
controls=""
for _ in $(seq 60); do
  kill -0 "$APP_PID" 2>/dev/null || fail "the application ended while signing in"
  sleep 1
  import -window "$main_id" "$WORK/step1.png" 2>/dev/null || continue
  controls=$(form_controls "$WORK/step1.png")
  (($(wc -l <<<"$controls") >= 9)) && break
done
[[ -n ${ZYQ_SMOKE_SCREENSHOT:-} ]] && cp "$WORK/step1.png" "${ZYQ_SMOKE_SCREENSHOT%.png}-step1.png"
echo "step-1 form controls (box, contrast):"
echo "$controls"
(($(wc -l <<<"$controls") >= 9)) || fail "the step-1 form with its 8 controls and its button did not show"
while read -r geom contrast; do
  awk -v c="$contrast" 'BEGIN { exit !(c >= 4.5) }' || fail "the text of the control at $geom does not stand out (contrast $contrast)"
done <<<"$controls"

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
