#!/usr/bin/env bash
# The real binary when the service cannot be reached: the service's host refuses, and the window
# shows the built-in error page on screen (its background, the heading, the blue Retry button,
# the window bar's buttons); once the service listens, a click on Retry loads it.
source "$(dirname "$0")/lib.sh"

if [ -z "${ZELVIO_IN_NS:-}" ]; then
  make_test_certificates www.zelvio.com zelvio.com account.corvane.com
fi
export E2E_CA_CERT="$WORK/ca.crt"
e2e_enter_service_namespace "$@"
start_wm

# Nothing listens on 127.0.0.1:443 yet: every load of the service is refused.
start_app
wait_for 20 "main window shown" window_visible
list_windows
wid=$WINDOWS
window_geometry "$wid"

# Counts the pixels of the window's screenshot (in $WORK/shot.png) whose colour is in $1 (a
# comma-separated list of "rrggbb"), inside the crop "$2" (WxH+X+Y, relative to the window);
# prints "count meanx meany" (the mean position relative to the window).
shoot() { import -window root -crop "${WW}x${WH}+${WX}+${WY}" +repage "$WORK/shot.png"; }
colour_stats() {
  convert "$WORK/shot.png" -crop "$2" -depth 8 txt:- |
    awk -v want="$1" -v geom="$2" '
      BEGIN { n = split(want, w, ","); for (i = 1; i <= n; i++) ok[toupper(w[i])] = 1
              split(geom, g, "[x+]"); ox = g[3]; oy = g[4] }
      NR > 1 { split($1, p, "[,:]"); c = substr($3, 2, 6)
               if (c in ok) { k++; sx += p[1]; sy += p[2] } }
      END { if (k) printf "%d %d %d\n", k, ox + sx / k, oy + sy / k; else print "0 0 0" }'
}
# The Retry button: its blue (#0a66d8) fills an area well over 1000 pixels.
error_page_on_screen() {
  shoot
  read -r BLUE BX BY < <(colour_stats 0a66d8 "${WW}x${WH}+0+0")
  [ "$BLUE" -gt 1000 ]
}
wait_for 60 "the error page on screen" error_page_on_screen

# Below the bar the page's background, a heading in dark text above the button, and the bar's
# own buttons (dark strokes at the top right) still drawn.
[ "$(pixel $((WX + 60)) $((WY + 200)))" = f5f5f7 ] || fail "error page background $(pixel $((WX + 60)) $((WY + 200)))"
dark=$(dark_pixels "$WORK/shot.png" "400x90+$((BX - 200))+$((BY - 110))" 300)
[ "$dark" -gt 100 ] || fail "no heading above the Retry button ($dark dark pixels)"
bar_marks=$(dark_pixels "$WORK/shot.png" "200x30+$((WW - 200))+0" 450)
[ "$bar_marks" -gt 10 ] || fail "the window bar's buttons are missing ($bar_marks dark pixels)"
log "error page: Retry at $BX,$BY ($BLUE blue pixels), heading $dark, bar $bar_marks dark pixels"

# The service comes up; Retry loads it (its page is plain white).
start_session_service
xdotool mousemove --sync $((WX + BX)) $((WY + BY)) click 1
wait_for 30 "the service requested after Retry" grep -q "^GET www.zelvio.com/" "$SVC/requests.log"
service_page_on_screen() { [ "$(pixel $((WX + 60)) $((WY + 200)))" = ffffff ]; }
wait_for 30 "the service's page on screen" service_page_on_screen
shoot
read -r BLUE _ _ < <(colour_stats 0a66d8 "${WW}x${WH}+0+0")
[ "$BLUE" -lt 100 ] || fail "the error page is still on screen"

kill -TERM "$APP_PID"
status=0
wait "$APP_PID" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
log "ok"
