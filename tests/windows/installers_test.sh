#!/usr/bin/env bash
# The Windows packages end to end under Wine, in a fresh prefix, under Xvfb (tests/run-x11.sh:
# a network namespace of loopback only, so the release host's port is the test's own).
#
# The packages are packaging/windows/make_packages.py's, made around a stand-in program
# (stand_in_program.cpp, built as 2.0.6 and as 2.0.7): it answers --version, records every
# start with its command line, holds the single-instance mutex and ends on --quit, which is what
# the installers and the hand-off see of the program. The updater is the real one
# (update_driver.cpp: tray_base/updater with the in-memory application around it). A stand-in
# release host on loopback, reached under its real name with a test certificate authority,
# offers 2.0.7 signed with a throw-away key that the driver trusts.
#
# For the setup program, then for the Windows Installer package through Wine's msiexec:
#  - 2.0.6 installs silently: program, licences, Start-menu entry and uninstall entry are there,
#    and the installed program answers --version;
#  - with 2.0.6 running, a genuine 2.0.6 package offered as 2.0.7 and a 2.0.7 package with one
#    flipped byte are refused, nothing is written and nothing runs;
#  - the genuine 2.0.7: the updater hands over with the passive arguments; the running 2.0.6 is
#    asked to quit, 2.0.7's files replace it, and it is started again with the program's
#    arguments (--start-minimised "two words");
#  - the uninstaller removes the program's files, its entries and the start-at-sign-in value,
#    and keeps settings.json, cookies.json and the web view's data.
#
# First, given the real program (built as VERSION): its setup program installs it silently,
# with its files, Start-menu entry and uninstall entry, the installed program answers
# --version, and its uninstaller removes it again.
#
# Usage: installers_test.sh BUILD_DIR STAND_IN_2.0.6 STAND_IN_2.0.7 UPDATE_DRIVER
#            [PROGRAM VERSION]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
OLD_PROGRAM=$2
NEW_PROGRAM=$3
DRIVER=$4
REAL_PROGRAM=${5:-}
REAL_VERSION=${6:-}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$BUILD/installers-test
REL="zelvio/zelvio-drive/releases"
MANIFEST_URL="https://downloads.zelvio.app/$REL/latest/download/latest.json"

log() { echo "installers_test: $*" >&2; }
fail() {
  log "FAIL: $*"
  exit 1
}
# Waits until a command succeeds; fails the test after the bound (seconds).
wait_for() {
  local bound="$1" what="$2"
  shift 2
  local end=$((SECONDS + bound))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for: $what"
    sleep 0.1
  done
}

if [ -z "${ZELVIO_INSTALLERS_INNER:-}" ]; then
  rm -rf "$WORK"
  mkdir -p "$WORK/keys" "$WORK/host/site"
  minisign -G -W -p "$WORK/keys/test.pub" -s "$WORK/keys/test.key" >/dev/null
  python3 "$SRC/tools/release/public_key.py" "$WORK/keys/test.pub" >"$WORK/keys/test.pub.b64"

  for v in 2.0.6 2.0.7; do
    program=$OLD_PROGRAM
    [ "$v" = 2.0.7 ] && program=$NEW_PROGRAM
    python3 "$SRC/packaging/windows/make_packages.py" --program "$program" \
      --licenses "$BUILD/licenses" --version "$v" --out "$WORK/pkg-$v" >"$WORK/pkg-$v.log" 2>&1 ||
      fail "packaging $v: $(cat "$WORK/pkg-$v.log")"
  done
  if [ -n "$REAL_PROGRAM" ]; then
    python3 "$SRC/packaging/windows/make_packages.py" --program "$REAL_PROGRAM" \
      --dll-if-present "$(dirname "$REAL_PROGRAM")/WebView2Loader.dll" \
      --licenses "$BUILD/licenses" --version "$REAL_VERSION" --out "$WORK/pkg-real" \
      >"$WORK/pkg-real.log" 2>&1 || fail "packaging the program: $(cat "$WORK/pkg-real.log")"
  fi

  # One certificate authority for the release host.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Test CA" \
    -keyout "$WORK/ca.key" -out "$WORK/ca.crt" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=downloads.zelvio.app" \
    -keyout "$WORK/host.key" -out "$WORK/host.csr" >/dev/null 2>&1
  printf 'subjectAltName=DNS:downloads.zelvio.app\n' >"$WORK/host.ext"
  openssl x509 -req -in "$WORK/host.csr" -CA "$WORK/ca.crt" -CAkey "$WORK/ca.key" \
    -CAcreateserial -days 2 -extfile "$WORK/host.ext" -out "$WORK/host.crt" >/dev/null 2>&1
  { printf '127.0.0.2 downloads.zelvio.app\n'; cat /etc/hosts; } >"$WORK/hosts"

  export ZELVIO_INSTALLERS_INNER=1
  exec bash "$SRC/tests/run-x11.sh" unshare -m --propagation private bash "$0" "$@"
fi

# ---- inside: a private network, display and mount namespace
mount --bind "$WORK/hosts" /etc/hosts
PIDS=()
cleanup() {
  local status=$?
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  exit "$status"
}
trap cleanup EXIT

python3 "$SRC/tests/package/release_host.py" "$WORK/host.crt" "$WORK/host.key" "$WORK/host" \
  127.0.0.2 >"$WORK/host.log" 2>&1 &
PIDS+=($!)
wait_for 30 "the release host listening" test -e "$WORK/host/ready"

export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export ZELVIO_STAND_IN_LOG='C:\starts.log'
WINE=/usr/lib/wine/wine64
"$WINE" wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w
# One server for the whole test (ended by the clean-up), and the session's services started
# before the first program.
/usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null
"$WINE" wineboot >/dev/null 2>&1

C="$WINEPREFIX/drive_c"
USER_DIR="$C/users/$(id -un)"
INST="$USER_DIR/AppData/Local/Programs/Zelvio Drive"
INST_WIN="C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Zelvio Drive"
SHORTCUT="$USER_DIR/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Zelvio Drive.lnk"
DATA="$USER_DIR/AppData/Roaming/com.zelvio.zelvio-drive"
STARTS="$C/starts.log"
UPDATES="$C/updates"
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
mkdir -p "$UPDATES"
win_path() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
CA_WIN=$(win_path "$WORK/ca.crt")

installed_version() { "$WINE" "$INST/zelvio-drive.exe" --version 2>/dev/null | tr -d '\r'; }
# reg query's value of NAME under KEY ("" when absent).
reg_value() {
  "$WINE" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
starts() { cat "$STARTS" 2>/dev/null || true; }
lines_in_starts() { [ "$(starts | wc -l)" -ge "$1" ]; }

# Publishes latest.json offering 2.0.7 (platform key $1) at the 2.0.7 address of file $3 with
# the bytes of $2 and the signature of $4.
publish() {
  local key="$1" bytes="$2" name="$3" signature="$4"
  mkdir -p "$WORK/host/site/$REL/download/v2.0.7" "$WORK/host/site/$REL/latest/download"
  cp "$bytes" "$WORK/host/site/$REL/download/v2.0.7/$name"
  python3 - "$WORK/host/site/$REL/latest/download/latest.json" \
    "https://downloads.zelvio.app/$REL/download/v2.0.7/$name" "$signature" "$key" <<'PY'
import json, sys
out, url, sig, key = sys.argv[1:]
json.dump({"version": "2.0.7", "notes": "Fixes", "pub_date": "2026-12-14T10:00:00Z",
           "platforms": {key: {"url": url, "signature": sig}}}, open(out, "w"))
PY
}
# The signature the release recipe makes for a package (base64 of its signature file).
signature_of() {
  local version="$1" file="$2"
  local dir="$WORK/sig-$1-$(basename "$2")"
  rm -rf "$dir"
  mkdir -p "$dir"
  python3 "$SRC/tools/release/make_manifest.py" --version "$version" \
    --secret-key "$WORK/keys/test.key" --public-key "$WORK/keys/test.pub.b64" \
    --platform "k-x=https://x/$(basename "$file"):$file" --output "$dir/m.json" >/dev/null ||
    fail "signing $file"
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["platforms"]["k-x"]["signature"])' "$dir/m.json"
}
flipped() {
  python3 - "$1" "$2" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 1
open(sys.argv[2], "wb").write(data)
PY
}
# Runs the updater as 2.0.6 started with --start-minimised "two words"; sets DRIVER_OUT and
# DRIVER_STATUS.
# (Into a file: the installer and the program it starts inherit the output, and a pipe would
# stay open as long as they run.)
run_updater() {
  DRIVER_STATUS=0
  "$WINE" "$DRIVER" "$1" "$MANIFEST_URL" "$(cat "$WORK/keys/test.pub.b64")" "$CA_WIN" \
    'C:\updates' --start-minimised "two words" >"$WORK/driver.out" 2>&1 || DRIVER_STATUS=$?
  DRIVER_OUT=$(tr -d '\r' <"$WORK/driver.out")
}
# The running version is asked to quit by the installer; the test ends what it started too.
start_installed() {
  local before
  before=$(starts | wc -l)
  "$WINE" "$INST_WIN\\zelvio-drive.exe" >/dev/null 2>&1 &
  wait_for 60 "the installed program running" lines_in_starts $((before + 1))
  starts | tail -n1 | grep -q "^started $1 " || fail "not started as $1: $(starts | tail -n1)"
}
refused() {
  local kind="$1" what="$2" text="$3"
  local before
  before=$(starts)
  run_updater "$kind"
  [ "$DRIVER_STATUS" -eq 5 ] || fail "$kind, $what: updater status $DRIVER_STATUS: $DRIVER_OUT"
  [ "$DRIVER_OUT" = "install failed: $text" ] || fail "$kind, $what: $DRIVER_OUT"
  [ -z "$(ls -A "$UPDATES")" ] || fail "$kind, $what: written: $(ls -A "$UPDATES")"
  [ "$(starts)" = "$before" ] || fail "$kind, $what: something ran: $(starts)"
  [ "$(installed_version)" = "Zelvio Drive 2.0.6" ] || fail "$kind, $what: installed $(installed_version)"
}
user_data() {
  mkdir -p "$DATA/webview/EBWebView/Default"
  echo '{"zoom": 1.25}' >"$DATA/settings.json"
  echo '[]' >"$DATA/cookies.json"
  echo 'web data' >"$DATA/webview/EBWebView/Default/Cookies"
  "$WINE" reg add "$RUN_KEY" /v "Zelvio Drive" /t REG_SZ /d "\"$INST_WIN\\zelvio-drive.exe\"" /f \
    >/dev/null 2>&1 || fail "writing the Run value"
  [ -n "$(reg_value "$RUN_KEY" "Zelvio Drive")" ] || fail "no Run value written"
}
user_data_kept() {
  [ "$(cat "$DATA/settings.json")" = '{"zoom": 1.25}' ] || fail "$1: settings.json changed"
  [ "$(cat "$DATA/cookies.json")" = '[]' ] || fail "$1: cookies.json changed"
  [ "$(cat "$DATA/webview/EBWebView/Default/Cookies")" = 'web data' ] || fail "$1: web data changed"
  [ -z "$(reg_value "$RUN_KEY" "Zelvio Drive")" ] || fail "$1: the Run value is left"
}
installed_files() {
  local what="$1" version="$2"
  [ -f "$INST/zelvio-drive.exe" ] || fail "$what: no program"
  for lic in "$BUILD"/licenses/*/*; do
    local rel=${lic#"$BUILD/licenses/"}
    cmp -s "$lic" "$INST/licenses/$rel" || fail "$what: licence $rel missing"
  done
  [ -f "$SHORTCUT" ] || fail "$what: no Start-menu entry"
  [ "$(installed_version)" = "Zelvio Drive $version" ] ||
    fail "$what: --version answered '$(installed_version)'"
}
# The program was asked to quit and 2.0.7 started again with the arguments ($2: as the
# command line's tail).
restarted() {
  local what="$1" args="$2"
  wait_for 300 "$what: 2.0.7 started again" grep -q '^started 2.0.7 ' "$STARTS"
  [ "$(starts | tail -n3 | head -n2)" = "$(printf 'started 2.0.6 "%s\\zelvio-drive.exe"\nquit' "$INST_WIN")" ] ||
    fail "$what: the running 2.0.6 was not asked to quit first: $(starts)"
  [ "$(starts | tail -n1)" = "started 2.0.7 \"$INST_WIN\\zelvio-drive.exe\" $args" ] ||
    fail "$what: restarted as: $(starts | tail -n1)"
  installed_files "$what" 2.0.7
  local setup
  setup=$(find "$UPDATES" -mindepth 2 -maxdepth 2 -name 'Zelvio Drive-2.0.7-installer.*')
  [ -n "$setup" ] || fail "$what: no installer written"
  "$WINE" "$INST/zelvio-drive.exe" --quit >/dev/null 2>&1
  wait_for 60 "$what: 2.0.7 quit" sh -c "tail -n1 '$STARTS' | grep -qx quit"
  rm -rf "${UPDATES:?}"/*
}

# ================= the real program
no_key() { ! "$WINE" reg query "$1" >/dev/null 2>&1; }
UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.zelvio.zelvio-drive'
if [ -n "$REAL_PROGRAM" ]; then
  "$WINE" "$WORK/pkg-real/zelvio-drive_${REAL_VERSION}_x64-setup.exe" /S >>"$WORK/wine.log" 2>&1 ||
    fail "the program's silent setup exited $?"
  installed_files "the program" "$REAL_VERSION"
  cmp -s "$REAL_PROGRAM" "$INST/zelvio-drive.exe" || fail "the program installed is not the build's"
  if [ -f "$(dirname "$REAL_PROGRAM")/WebView2Loader.dll" ]; then
    [ -f "$INST/WebView2Loader.dll" ] || fail "no WebView2Loader.dll installed"
  fi
  [ "$(reg_value "$UNINSTALL_KEY" DisplayVersion)" = "$REAL_VERSION" ] || fail "the program's uninstall entry"
  "$WINE" "$INST/uninstall.exe" /S >>"$WORK/wine.log" 2>&1 || fail "the program's uninstaller exited $?"
  wait_for 300 "the program's folder removed" test ! -e "$INST"
  wait_for 60 "the program's uninstall entry removed" no_key "$UNINSTALL_KEY"
  log "the program: silent install, --version and uninstall ok"
fi

# ================= the setup program
SETUP6="$WORK/pkg-2.0.6/zelvio-drive_2.0.6_x64-setup.exe"
SETUP7="$WORK/pkg-2.0.7/zelvio-drive_2.0.7_x64-setup.exe"
"$WINE" "$SETUP6" /S >>"$WORK/wine.log" 2>&1 || fail "silent setup exited $?"
installed_files "setup 2.0.6" 2.0.6
[ -f "$INST/uninstall.exe" ] || fail "no uninstaller"
for pair in "DisplayName=Zelvio Drive" "DisplayVersion=2.0.6" "Publisher=Zelvio" \
  "DisplayIcon=$INST_WIN\\zelvio-drive.exe,0" "InstallLocation=$INST_WIN" \
  "UninstallString=\"$INST_WIN\\uninstall.exe\"" "QuietUninstallString=\"$INST_WIN\\uninstall.exe\" /S"; do
  [ "$(reg_value "$UNINSTALL_KEY" "${pair%%=*}")" = "${pair#*=}" ] ||
    fail "uninstall entry ${pair%%=*}: '$(reg_value "$UNINSTALL_KEY" "${pair%%=*}")'"
done
size=$(reg_value "$UNINSTALL_KEY" EstimatedSize)
[ $((size)) -ge $(($(du -sk "$INST" | cut -f1) / 2)) ] || fail "EstimatedSize $size"
log "setup: silent install ok"

start_installed 2.0.6
NEW_SIG=$(signature_of 2.0.7 "$SETUP7")
publish windows-x86_64-nsis "$SETUP6" zelvio-drive_2.0.7_x64-setup.exe "$(signature_of 2.0.6 "$SETUP6")"
refused nsis "an older setup offered as 2.0.7" \
  "the signature was made for the file zelvio-drive_2.0.6_x64-setup.exe, not for the offered zelvio-drive_2.0.7_x64-setup.exe"
flipped "$SETUP7" "$WORK/flipped.exe"
publish windows-x86_64-nsis "$WORK/flipped.exe" zelvio-drive_2.0.7_x64-setup.exe "$NEW_SIG"
refused nsis "a flipped byte" "The signature verification failed"
log "setup: refusals ok"

publish windows-x86_64-nsis "$SETUP7" zelvio-drive_2.0.7_x64-setup.exe "$NEW_SIG"
run_updater nsis
[ "$DRIVER_STATUS" -eq 0 ] || fail "setup hand-off: status $DRIVER_STATUS: $DRIVER_OUT"
restarted "setup update" '--start-minimised "two words"'
[ "$(reg_value "$UNINSTALL_KEY" DisplayVersion)" = 2.0.7 ] || fail "the uninstall entry says $(reg_value "$UNINSTALL_KEY" DisplayVersion)"
log "setup: update ok"

user_data
"$WINE" "$INST/uninstall.exe" /S >>"$WORK/wine.log" 2>&1 || fail "silent uninstall exited $?"
# The uninstaller runs from a copy of itself in the temporary folder and returns at once: what
# it removes is waited for, in the order it removes it.
no_run_value() { [ -z "$(reg_value "$RUN_KEY" "Zelvio Drive")" ]; }
wait_for 300 "the program folder removed" test ! -e "$INST"
wait_for 60 "the Start-menu entry removed" test ! -e "$SHORTCUT"
wait_for 60 "the uninstall entry removed" no_key "$UNINSTALL_KEY"
wait_for 60 "the Run value removed" no_run_value
user_data_kept "setup uninstall"
log "setup: uninstall ok"

# ================= the Windows Installer package
MSI6="$WORK/pkg-2.0.6/zelvio-drive_2.0.6_x64.msi"
MSI7="$WORK/pkg-2.0.7/zelvio-drive_2.0.7_x64.msi"
# Wine's Windows Installer records a per-user product's uninstall entry under HKLM (Windows
# keeps it with the user): looked for in both.
msi_entries() {
  for root in HKCU HKLM; do
    "$WINE" reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" 2>/dev/null |
      tr -d '\r' | grep '\\{' || true
  done
}
msi_entry_named() {
  local k
  for k in $(msi_entries); do
    [ "$(reg_value "$k" DisplayName)" = "Zelvio Drive" ] && echo "$k"
  done
  true
}
"$WINE" msiexec /i "$(win_path "$MSI6")" /quiet >>"$WORK/wine.log" 2>&1 || fail "msiexec /i exited $?"
installed_files "msi 2.0.6" 2.0.6
entry=$(msi_entry_named)
[ "$(echo "$entry" | grep -c .)" -eq 1 ] || fail "msi: uninstall entries: $entry"
[ "$(reg_value "$entry" DisplayVersion)" = 2.0.6 ] || fail "msi: DisplayVersion $(reg_value "$entry" DisplayVersion)"
[ "$(reg_value "$entry" Publisher)" = Zelvio ] || fail "msi: Publisher $(reg_value "$entry" Publisher)"
log "msi: quiet install ok"

: >"$STARTS"
start_installed 2.0.6
MSI_SIG=$(signature_of 2.0.7 "$MSI7")
publish windows-x86_64-msi "$MSI6" zelvio-drive_2.0.7_x64.msi "$(signature_of 2.0.6 "$MSI6")"
refused msi "an older package offered as 2.0.7" \
  "the signature was made for the file zelvio-drive_2.0.6_x64.msi, not for the offered zelvio-drive_2.0.7_x64.msi"
flipped "$MSI7" "$WORK/flipped.msi"
publish windows-x86_64-msi "$WORK/flipped.msi" zelvio-drive_2.0.7_x64.msi "$MSI_SIG"
refused msi "a flipped byte" "The signature verification failed"
log "msi: refusals ok"

publish windows-x86_64-msi "$MSI7" zelvio-drive_2.0.7_x64.msi "$MSI_SIG"
run_updater msi
[ "$DRIVER_STATUS" -eq 0 ] || fail "msi hand-off: status $DRIVER_STATUS: $DRIVER_OUT"
# The hand-off passes LAUNCHAPPARGS="--start-minimised ""two words""" (update_handoff_test
# shows the line), where the Windows msiexec reads each doubled quote as one; Wine's msiexec
# (8.0) hands the program the value without those quotes.
restarted "msi update" '--start-minimised two words'
entry=$(msi_entry_named)
[ "$(echo "$entry" | grep -c .)" -eq 1 ] || fail "msi: after the upgrade, uninstall entries: $entry"
[ "$(reg_value "$entry" DisplayVersion)" = 2.0.7 ] || fail "msi: the entry says $(reg_value "$entry" DisplayVersion)"
log "msi: update ok"

user_data
"$WINE" msiexec /x "$(win_path "$MSI7")" /quiet >>"$WORK/wine.log" 2>&1 || fail "msiexec /x exited $?"
wait_for 300 "the program folder removed" test ! -e "$INST"
[ ! -e "$SHORTCUT" ] || fail "msi: the Start-menu entry is left"
[ -z "$(msi_entry_named)" ] || fail "msi: the uninstall entry is left"
user_data_kept "msi uninstall"
log "msi: uninstall ok"
log ok
