#!/usr/bin/env bash
# The real binary in the desktop's language: the tray menu read over the session bus as a
# status area reads it, under Simplified Chinese (LANG), German (LANGUAGE before LANG) and the
# C locale (LANGUAGE not read: the English texts); the command line's help in German; log lines
# English throughout.
source "$(dirname "$0")/lib.sh"
e2e_enter_service_namespace "$@"
hold_port 443
start_wm
start_status_watcher

# Runs the program in the environment given ("VAR=value ..."), checks its menu against $2 (one
# "kind|label|enabled|toggle" a line), then quits it through the menu's last entry ($3).
menu_in() {
  local environment="$1" expected="$2" quit="$3"
  # This start's item is the next one to register with the watcher.
  local before
  before=$(grep -c RegisterStatusNotifierItem "$WORK/watcher.log" 2>/dev/null || true)
  # shellcheck disable=SC2086
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG $environment "$APP" >>"$WORK/app.log" 2>&1 &
  APP_PID=$!
  PIDS+=("$APP_PID")
  wait_for 20 "main window shown ($environment)" window_visible
  registered_after() { [ "$(grep -c RegisterStatusNotifierItem "$WORK/watcher.log")" -gt "$1" ]; }
  wait_for 20 "item registered ($environment)" registered_after "${before:-0}"
  find_tray_item
  local layout
  layout=$("${TRAY[@]}" layout | cut -d'|' -f2-)
  [ "$layout" = "$expected" ] || fail "menu under $environment:
$layout"
  "${TRAY[@]}" click "$quit"
  local status=0
  wait "$APP_PID" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after $quit ($environment)"
  wait_for 10 "window gone" window_hidden
}

menu_in "LANG=zh_CN.UTF-8" "standard|显示 Zelvio Drive|enabled|
separator||enabled|
standard|启动时最小化|enabled|unchecked
separator||enabled|
standard|刷新|enabled|
standard|退出登录|enabled|
separator||enabled|
standard|检查更新|enabled|
standard|版本 2.0.6|disabled|
standard|退出|enabled|" "退出"

menu_in "LANGUAGE=de:en LANG=en_US.UTF-8" "standard|Zelvio Drive anzeigen|enabled|
separator||enabled|
standard|Minimiert starten|enabled|unchecked
separator||enabled|
standard|Neu laden|enabled|
standard|Abmelden|enabled|
separator||enabled|
standard|Nach Updates suchen|enabled|
standard|Version 2.0.6|disabled|
standard|Beenden|enabled|" "Beenden"

menu_in "LANGUAGE=de LC_ALL=C" "standard|Show Zelvio Drive|enabled|
separator||enabled|
standard|Start Minimised|enabled|unchecked
separator||enabled|
standard|Refresh|enabled|
standard|Sign Out|enabled|
separator||enabled|
standard|Check for Updates|enabled|
standard|Version 2.0.6|disabled|
standard|Quit|enabled|" "Quit"

# Diagnostics stay English whatever the language: no line of a module or of the backend holds
# any other character than ASCII, the ellipsis and the dash.
if grep '^\[' "$WORK/app.log" | sed 's/…//g; s/—//g' | LC_ALL=C grep -qP '[^\x00-\x7F]'; then
  fail "a log line is not English: $(grep '^\[' "$WORK/app.log" | LC_ALL=C grep -P '[^\x00-\x7F]')"
fi

# --- the help in German: the options as they are, their descriptions translated
help=$(env -u LANGUAGE -u LC_ALL LANG=de_DE.UTF-8 "$APP" --help)
grep -qx 'Aufruf: zelvio-drive \[--start-minimised | --quit | --help | --version\]' <<<"$help" ||
  fail "German help: $help"
grep -qx '  -h, --help         diese Hilfe anzeigen und beenden' <<<"$help" || fail "German help: $help"
help=$(env -u LANGUAGE -u LC_ALL LANG=C "$APP" --help)
grep -qx '  -h, --help         print this help and exit' <<<"$help" || fail "C help: $help"
log "ok"
