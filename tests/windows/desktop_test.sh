#!/usr/bin/env bash
# The real zelvio-drive.exe under Wine on a real X display (tests/run-x11.sh: Xvfb, a private
# bus), with a window manager (openbox) and a status area that shows Wine's tray icons (the
# XEmbed tray of xfce4-panel's status tray). In a Wine prefix whose user is named with
# non-ASCII letters, with the program installed under "C:\Program Files\Zelvio Drive":
#   - --version / --help print and end with 0; --quit with no instance running ends with 0;
#   - the main window appears, with its Win32 class and its title, as an X window of the
#     program with that title;
#   - the tray icon appears in the panel; a right click opens its menu, whose entries are read
#     (another process's view of the popup menu) and one is clicked: "Start Minimised" writes
#     the Run value (the quoted program alone, read back with `reg query`), clicked again it
#     removes it;
#   - a second launch hands its arguments to the first and ends with 0;
#   - --quit ends the first instance, which writes settings.json in the roaming application
#     data folder of that user.
#   tests/windows/desktop_test.sh <build/windows>
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wine=/usr/lib/wine/wine64
probe="$build/tests/win_probe.exe"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A prefix of its own (the headless tests keep theirs), made once; its user's name is not ASCII.
export USER="Zoë-Ж"
export WINEPREFIX="$build/wineprefix-desktop"
work=${ZELVIO_TEST_WORK:-$(mktemp -d)}
log="$work/program.log"
identifier=com.zelvio.zelvio-drive

fail() {
  echo "desktop_test: FAILED: $*" >&2
  [ -f "$log" ] && { echo "--- program log" >&2; cat "$log" >&2; }
  exit 1
}
# wait_for <what> <command...>: the command succeeds within the bound, or the test fails.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 600); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "$what"
}

cleanup() {
  local status=$?
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -n "${PANEL_PID:-}" ] && kill "$PANEL_PID" 2>/dev/null || true
  [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null || true
  exit "$status"
}
trap cleanup EXIT

openbox >/dev/null 2>&1 &
WM_PID=$!
xfce4-panel --disable-wm-check >"$work/panel.log" 2>&1 &
PANEL_PID=$!
# Wine docks its icons only into a status area that is there when its desktop starts.
wait_for "the panel's status area never took the tray selection" \
  python3 "$here/x11_selection_owner.py" _NET_SYSTEM_TRAY_S0

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
/usr/lib/wine/wineserver -p || true
"$wine" wineboot >/dev/null 2>&1
profile=$(ls -d "$WINEPREFIX/drive_c/users/$USER" 2>/dev/null) || fail "no user folder named $USER"

# Installed where programs go: a path with blanks, quoted in the Run value.
install_dir="$WINEPREFIX/drive_c/Program Files/Zelvio Drive"
mkdir -p "$install_dir"
cp "$build/zelvio-drive.exe" "$install_dir/"
# Wine has no web engine runtime: beside the program goes the tests' recording stand-in of the
# engine's loader (tests/windows/webview2_stand_in.cpp) instead of the real one, so the window
# gets a web view (the real loader ends the start with the missing-runtime box: no_runtime_test.sh).
cp "$build/tests/WebView2Loader.dll" "$install_dir/"
program='C:\Program Files\Zelvio Drive\zelvio-drive.exe'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
"$wine" reg delete "$run_key" /v "Zelvio Drive" /f >/dev/null 2>&1 || true
rm -rf "$profile/AppData/Roaming/$identifier"

# --- the command line
out=$("$wine" "$program" --version | tr -d "\r") || fail "--version ended with $?"
[ "$out" = "Zelvio Drive $(sed -n "s/^  set(_zelvio_version \([0-9.]*\))$/\1/p" "$here/../../CMakeLists.txt")" ] ||
  fail "--version printed '$out'"
"$wine" "$program" --help | grep -- "--start-minimised" >/dev/null || fail "--help"
"$wine" "$program" --quit || fail "--quit with no instance running ended with $?"

# --- the first instance and its window
"$wine" "$program" >"$log" 2>&1 &
first=$!
wait_for "the main window never appeared" "$wine" "$probe" window ZelvioDriveWindow
title=$("$wine" "$probe" window ZelvioDriveWindow | tr -d '\r')
[ "$title" = "Zelvio Drive" ] || fail "the main window's title is '$title'"
wait_for "no X window of the program has the title" \
  sh -c 'for w in $(xdotool search --onlyvisible --name "^Zelvio Drive$"); do
           xprop -id "$w" WM_CLASS | grep -q "zelvio-drive.exe" && exit 0; done; exit 1'

# --- the tray icon in the panel, its menu read and clicked
icon_at() {
  # The program's icon: Wine's small docked window inside the panel.
  for w in $(xdotool search --onlyvisible --class explorer.exe 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" -le 64 ] && [ "$HEIGHT" -le 64 ] && [ "$WIDTH" -gt 4 ]; then
      echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
      return 0
    fi
  done
  return 1
}
wait_for "the tray icon never appeared in the panel" icon_at
read -r ix iy < <(icon_at)

# open_menu: right-clicks the icon until its menu is on screen.
open_menu() {
  for _ in $(seq 20); do
    xdotool mousemove "$ix" "$iy" click 3
    for _ in $(seq 30); do
      "$wine" "$probe" menu-open >/dev/null 2>&1 && return 0
      sleep 0.1
    done
  done
  fail "the tray menu never opened"
}
# choose_entry <n>: the n-th entry of the open menu, with the keyboard (separators are skipped).
# Wine keeps a popup menu's entries inside the process that made it, so another process sees
# the menu's window but cannot read them (win_probe menu, which reads them on Windows); the
# entries are told apart by what choosing them does.
choose_entry() {
  local keys=()
  for _ in $(seq "$1"); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
  wait_for "the tray menu did not close" sh -c "! \"$wine\" \"$probe\" menu-open"
}
run_value() { "$wine" reg query "$run_key" /v "Zelvio Drive" 2>/dev/null | tr -d '\r'; }

# The menu: "Show Zelvio Drive", a separator, "Start Minimised", a separator, "Refresh", ...
open_menu
"$wine" "$probe" menu 2>/dev/null | tr -d '\r' || true
choose_entry 2
wait_for "choosing Start Minimised wrote no Run value" sh -c "\"$wine\" reg query '$run_key' /v 'Zelvio Drive'"
value=$(run_value | sed -n 's/^ *Zelvio Drive *REG_SZ *//p')
# The program alone: the stored startMinimised decides how a start at login shows.
[ "$value" = "\"$program\"" ] || fail "the Run value is '$value'"
grep -q '"startMinimised": *true' "$profile/AppData/Roaming/$identifier/settings.json" ||
  fail "settings.json does not keep Start Minimised"
open_menu
choose_entry 2
wait_for "choosing Start Minimised again left the Run value" \
  sh -c "! \"$wine\" reg query '$run_key' /v 'Zelvio Drive'"

# --- a second launch hands over and ends
"$wine" "$program" --start-minimised || fail "the second launch ended with $?"
wait_for "the first instance never heard of the second launch" \
  grep -q "launched again, with 1 argument(s)" "$log"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"

# --- --quit ends the first instance, which keeps its settings in the roaming folder
"$wine" "$program" --quit || fail "--quit ended with $?"
wait_for "the first instance did not end after --quit" sh -c "! kill -0 $first"
wait "$first" || fail "the first instance ended with $?"
settings="$profile/AppData/Roaming/$identifier/settings.json"
[ -s "$settings" ] || fail "no settings.json in $(dirname "$settings")"
python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$settings" || fail "settings.json is not JSON"
echo "desktop_test: passed"
