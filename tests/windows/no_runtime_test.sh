#!/usr/bin/env bash
# The program on a machine without the web engine's runtime (Wine has none): the real
# zelvio-drive.exe, beside the real loader DLL, starts under Xvfb with a window manager, shows a
# message box that names the missing runtime and where to get it, logs one line about it, and
# once the box is dismissed ends with the start-failure status 101.
#   tests/run-x11.sh tests/windows/no_runtime_test.sh <build/windows> <message_box_reader.exe>
set -euo pipefail
build=$1
reader=$2
work=${ZELVIO_TEST_WORK:?run under tests/run-x11.sh}
wine=/usr/lib/wine/wine64
title="WebView2 Runtime required"

openbox >"$work/openbox.log" 2>&1 &
openbox_pid=$!
for _ in $(seq 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done

# A Wine prefix of this run's own (a copy of the build's), with its own Wine server.
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The other tests write into the build's prefix meanwhile: their temporary folders are left
# out, and a file that changes under the copy does not end it (the registry files are checked).
mkdir -p "$WINEPREFIX"
(cd "$build/wineprefix" &&
  tar --exclude='./drive_c/users/*/Temp/*' --exclude='./drive_c/users/*/AppData/Roaming/*' \
    --ignore-failed-read -cf - . 2>/dev/null) | tar -xf - -C "$WINEPREFIX" || true
for f in system.reg user.reg; do
  [ -f "$WINEPREFIX/$f" ] || { echo "no Wine prefix to copy ($f missing)" >&2; exit 1; }
done
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  kill "$openbox_pid" 2>/dev/null || true
}
trap cleanup EXIT

[ -f "$build/WebView2Loader.dll" ] || { echo "no loader beside the program" >&2; exit 1; }
"$wine" "$build/zelvio-drive.exe" 2>"$work/stderr.log" &
program=$!

# The box is a real window on the display...
found=""
for _ in $(seq 2400); do
  if xdotool search --name "^$title\$" >/dev/null 2>&1; then found=1; break; fi
  kill -0 "$program" 2>/dev/null || break
  sleep 0.05
done
[ -n "$found" ] || { echo "no message box \"$title\" on the display" >&2; cat "$work/stderr.log" >&2; exit 1; }
# ...whose text is read, and whose OK is pressed, as a user would.
text=$("$wine" "$reader" "$title" 60)
status=0
wait "$program" || status=$?

fail=""
check() { if ! grep -qF -- "$2" <<<"$1"; then echo "missing: $2" >&2; fail=1; fi; }
check "$text" "needs the Microsoft Edge WebView2 Runtime"
check "$text" "not installed on this computer"
check "$text" "https://developer.microsoft.com/microsoft-edge/webview2/"
lines=$(grep -c "WebView2" "$work/stderr.log" || true)
if [ "$lines" != 1 ]; then
  echo "expected one line about the runtime on standard error, got $lines:" >&2
  cat "$work/stderr.log" >&2
  fail=1
fi
check "$(cat "$work/stderr.log")" "the Microsoft Edge WebView2 Runtime is not installed"
if [ "$status" != 101 ]; then echo "exit status $status, expected 101" >&2; fail=1; fi
echo "message box text:"
echo "$text"
echo "standard error:"
cat "$work/stderr.log"
[ -z "$fail" ]
