#!/usr/bin/env bash
# The update, end to end, with the released program: a release build (as scripts/package.sh
# makes it, trusting a throw-away key) runs as 2.0.6 under Xvfb with a private session bus; a
# stand-in release host on loopback, reached under its real name with a test certificate
# authority, offers 2.0.7, a package made by scripts/package.sh and signed with that key.
# Inside the test's private mount namespace /usr/bin/pkexec is a recorder: it checks its
# arguments, keeps the bytes it was handed, and answers as the test says (0 installed, 126 the
# prompt was cancelled). Checked: the offer is announced with an "Install" button and nothing
# runs before it is chosen; a genuine older package offered as 2.0.7 and a package with one
# flipped byte are refused with nothing run; a cancelled prompt leaves the program running and
# the download deleted; a package dpkg skipped (success, nothing installed) is a failure; an
# accepted install hands pkexec exactly the signed bytes, saves the
# session, and the new program starts with the same arguments while the old one exits 0.
source "$(dirname "$0")/../e2e/lib.sh" # APP is the fixture's package
ROOT="$WORK/root"
KEYS="$WORK/keys"
HOST="$WORK/host"
SITE="$HOST/site"
REL="zelvio/zelvio-drive/releases"
arch=$(dpkg --print-architecture)
NEW_NAME="zelvio-drive_2.0.7_${arch}.deb"
OLD_NAME="zelvio-drive_2.0.5_${arch}.deb"

if [ -z "${ZELVIO_IN_NS:-}" ]; then
  [ -f "$APP" ] || fail "no package at $APP (scripts/package.sh makes it)"
  mkdir -p "$KEYS" "$SITE" "$WORK/bin" "$WORK/received" "$WORK/tmp"
  minisign -G -W -p "$KEYS/test.pub" -s "$KEYS/test.key" >/dev/null
  pub=$(python3 "$SRC/tools/release/public_key.py" "$KEYS/test.pub")

  # The offered 2.0.7: one package build, reusing the release build's folder.
  ZELVIO_PACKAGE_VERSION=2.0.7 ZELVIO_PACKAGE_PUBKEY="$pub" ZELVIO_PACKAGE_OUT="$WORK/pkg" \
    bash "$SRC/scripts/package.sh" >"$WORK/package.log" 2>&1 ||
    fail "packaging 2.0.7: $(tail -n 20 "$WORK/package.log")"
  NEW="$WORK/pkg/$NEW_NAME"
  [ "$(dpkg-deb -f "$NEW" Version)" = 2.0.7 ] || fail "the 2.0.7 package says $(dpkg-deb -f "$NEW" Version)"
  cp "$NEW" "$WORK/new.deb"

  # The running 2.0.6: the fixture's package with the program of the same release build
  # trusting the test key (only the files holding the product's constants are built again).
  dpkg-deb -x "$APP" "$ROOT"
  (cd "$SRC" && cmake --preset release -DZELVIO_VERSION_OVERRIDE= -DZELVIO_UPDATER_PUBKEY="$pub" \
    >"$WORK/build.log" 2>&1 && cmake --build --preset release >>"$WORK/build.log" 2>&1) ||
    fail "release build: $(tail -n 20 "$WORK/build.log")"
  install -m 755 "$SRC/build/release/zelvio-drive" "$ROOT/usr/bin/zelvio-drive"
  "$ROOT/usr/bin/zelvio-drive" --version | grep -q 2.0.6 || fail "the running program is not 2.0.6"

  # A genuine older package: 2.0.5, made from the released one by the same tools.
  dpkg-deb -R "$APP" "$WORK/old"
  sed -i 's/^Version: .*/Version: 2.0.5/' "$WORK/old/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$WORK/old" "$WORK/$OLD_NAME" >/dev/null

  # One certificate authority for the release host and the service's hosts.
  make_test_certificates downloads.zelvio.app www.zelvio.com zelvio.com account.corvane.com

  # The recorder that stands in for pkexec.
  cat >"$WORK/bin/pkexec" <<RECORDER
#!/bin/bash
W='$WORK'
echo "\$*" >>"\$W/pkexec.log"
if [ "\$#" -ne 4 ] || [ "\$1" != /usr/bin/dpkg ] || [ "\$2" != --refuse-downgrade ] ||
  [ "\$3" != -i ] || [ ! -f "\$4" ]; then
  echo "unexpected arguments" >>"\$W/pkexec.log"
  exit 2
fi
n=\$(ls "\$W/received" | wc -l)
cp "\$4" "\$W/received/\$n.deb"
status=\$(cat "\$W/pkexec-status")
if [ "\$status" = skip ]; then
  # What dpkg --refuse-downgrade does with a package older than the installed one: nothing,
  # and success.
  exit 0
fi
if [ "\$status" = 0 ]; then
  # What dpkg does to the program: the new file renamed over the running one, and the package
  # database updated.
  rm -rf "\$W/unpacked"
  dpkg-deb -x "\$4" "\$W/unpacked" || exit 1
  mv "\$W/unpacked/usr/bin/zelvio-drive" "\$W/root/usr/bin/zelvio-drive" || exit 1
  dpkg-deb -f "\$4" Version >"\$W/installed-version"
fi
exit "\$status"
RECORDER
  chmod 755 "$WORK/bin/pkexec"
  # The package database's answer for the program's package, as the recorder left it.
  dpkg-deb -f "$APP" Version >"$WORK/installed-version"
  cat >"$WORK/bin/dpkg-query" <<QUERY
#!/bin/bash
if [ "\$*" != '-W --showformat=\${Version} zelvio-drive' ]; then
  echo "dpkg-query: unexpected arguments: \$*" >&2
  exit 2
fi
printf '%s' "\$(cat '$WORK/installed-version')"
QUERY
  chmod 755 "$WORK/bin/dpkg-query"

  # The release host on 127.0.0.2, the service on 127.0.0.1, the test authority trusted, the
  # recorder over /usr/bin/pkexec: all in a private mount namespace.
  { printf '127.0.0.2 downloads.zelvio.app\n'
    for h in www.zelvio.com zelvio.com account.corvane.com; do printf '127.0.0.1 %s\n' "$h"; done
    cat /etc/hosts; } >"$WORK/hosts"
  cp /etc/ssl/certs/ca-certificates.crt "$WORK/ca-bundle.crt"
  cat "$WORK/ca.crt" >>"$WORK/ca-bundle.crt"
  export ZELVIO_IN_NS=1
  exec unshare -m --propagation private bash -c "
    mount --bind '$WORK/hosts' /etc/hosts &&
    mount --bind '$WORK/ca-bundle.crt' /etc/ssl/certs/ca-certificates.crt &&
    mount -t overlay overlay -o 'lowerdir=$WORK/bin:/usr/bin' /usr/bin &&
    exec bash '$0' '$APP'"
fi

APP="$ROOT/usr/bin/zelvio-drive"
export TMPDIR="$WORK/tmp"
# Never the real one: the program's installer call reaches the recorder.
grep -q 'received' /usr/bin/pkexec || fail "pkexec is not the recorder"

/usr/bin/python3 "$SRC/tests/package/release_host.py" "$WORK/svc.crt" "$WORK/svc.key" "$HOST" \
  127.0.0.2 >"$WORK/host.log" 2>&1 &
PIDS+=($!)
wait_listening $! "$HOST/ready" "$WORK/host.log"
start_session_service
# The page renews a cookie every 50 ms, so the last save before the restart can be told apart.
echo 'setInterval(function () { document.cookie = "tick=" + Date.now() + "; path=/; max-age=3600; secure"; }, 50);' \
  >"$SVC/page-script"
/usr/bin/python3 -m dbusmock --template notification_daemon -p '{"capabilities": "body actions"}' \
  -l "$WORK/notify.log" >"$WORK/dbusmock.log" 2>&1 &
PIDS+=($!)
wait_for 10 "notification service on the bus" gdbus call --session -d org.freedesktop.Notifications \
  -o /org/freedesktop/Notifications -m org.freedesktop.Notifications.GetCapabilities

# Publishes latest.json offering 2.0.7 at the 2.0.7 address with `file` there and `signature`.
URL="https://downloads.zelvio.app/$REL/download/v2.0.7/$NEW_NAME"
publish() {
  local file="$1" signature="$2"
  mkdir -p "$SITE/$REL/download/v2.0.7" "$SITE/$REL/latest/download"
  cp "$file" "$SITE/$REL/download/v2.0.7/$NEW_NAME"
  python3 - "$SITE/$REL/latest/download/latest.json" "$URL" "$signature" <<'PY'
import json, sys
out, url, sig = sys.argv[1:]
json.dump({"version": "2.0.7", "notes": "Fixes", "pub_date": "2026-12-14T10:00:00Z",
           "platforms": {"linux-x86_64-deb": {"url": url, "signature": sig}}}, open(out, "w"))
PY
}
# The signature the release recipe makes for a package: the base64 of its signature file.
signature_of() {
  local dir="$WORK/sig-$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  python3 "$SRC/tools/release/make_manifest.py" --version "$1" --secret-key "$KEYS/test.key" \
    --platform "linux-x86_64-deb=https://x/$(basename "$2"):$2" --output "$dir/m.json" >/dev/null ||
    fail "signing $2"
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["platforms"]["linux-x86_64-deb"]["signature"])' "$dir/m.json"
}
mkdir -p "$WORK/new.deb.d" "$WORK/old.deb.d"
cp "$WORK/new.deb" "$WORK/new.deb.d/$NEW_NAME"
cp "$WORK/$OLD_NAME" "$WORK/old.deb.d/$OLD_NAME"
NEW_SIG=$(signature_of 2.0.7 "$WORK/new.deb.d/$NEW_NAME")
OLD_SIG=$(signature_of 2.0.5 "$WORK/old.deb.d/$OLD_NAME")

notifications() { grep -c '^[0-9. ]*Notify ' "$WORK/notify.log" 2>/dev/null || true; }
# Whether more notifications than $1 have been shown (counted anew at every look).
more_notifications_than() { [ "$(notifications)" -gt "$1" ]; }
update_folders() { find "$WORK/tmp" -mindepth 1 -maxdepth 1 -name 'Zelvio Drive-*' | wc -l; }
# Starts the program and chooses "Install" on its offer (with --after-a-save, only once the
# window is shown and the session has been saved); sets ACCEPTED (ms since 1970).
start_and_accept() {
  local before
  before=$(notifications)
  start_app --start-minimised
  wait_for 60 "offer announced" more_notifications_than "$before"
  grep 'Notify ' "$WORK/notify.log" | tail -n1 | grep -q 'Update Available.*"Version 2.0.7 is available (you have 2.0.6)."' ||
    fail "announcement: $(grep 'Notify ' "$WORK/notify.log" | tail -n1)"
  grep 'Notify ' "$WORK/notify.log" | tail -n1 | grep -q '\["install", "Install"\]' || fail "no Install button"
  [ ! -s "$WORK/pkexec.log" ] || fail "pkexec ran before Install was chosen"
  # The offer comes before the hidden window has loaded the service, and a hidden page's timers
  # are slowed down: a second launch shows the window, and the page's cookie is saved once, so
  # the session saved on the way to the restart holds a value newer than the acceptance.
  if [ "${1:-}" = --after-a-save ]; then
    "$APP" >>"$WORK/second.log" 2>&1 || fail "the second launch exited $?"
    wait_for 60 "the page's cookie saved by the poll" grep -q '"name": "tick"' "$DATA/cookies.json"
  fi
  ACCEPTED=$(date +%s%3N)
  gdbus call --session -d org.freedesktop.Notifications -o /org/freedesktop/Notifications \
    -m org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.Notifications ActionInvoked us \
    "[<uint32 $(notifications)>, <'install'>]" >/dev/null
}
stop_app() {
  kill -TERM "$APP_PID"
  local status=0
  wait "$APP_PID" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status"
}
refused() {
  local what="$1" text="$2"
  wait_for 120 "$what refused" grep -qF "[updater] install failed: $text" "$WORK/app.log"
  [ ! -s "$WORK/pkexec.log" ] || fail "$what: pkexec ran: $(cat "$WORK/pkexec.log")"
  kill -0 "$APP_PID" || fail "$what: the program ended"
  [ "$(update_folders)" -eq 0 ] || fail "$what: the download was left behind"
  stop_app
}

# --- 1. a genuine 2.0.5 package offered as 2.0.7: refused, nothing runs
publish "$WORK/$OLD_NAME" "$OLD_SIG"
start_and_accept
refused "an older package" "the signature was made for the file $OLD_NAME, not for the offered $NEW_NAME"

# --- 2. one flipped byte: refused, nothing runs
python3 - "$WORK/new.deb" "$WORK/flipped.deb" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 1
open(sys.argv[2], "wb").write(data)
PY
publish "$WORK/flipped.deb" "$NEW_SIG"
start_and_accept
refused "a flipped byte" "The signature verification failed"

# --- 3. the prompt cancelled: pkexec got the signed bytes, the program runs on, the file is gone
publish "$WORK/new.deb" "$NEW_SIG"
echo 126 >"$WORK/pkexec-status"
start_and_accept
wait_for 120 "cancel reported" grep -qF "[updater] install failed: the administrator prompt was cancelled" "$WORK/app.log"
cmp -s "$WORK/received/0.deb" "$WORK/new.deb" || fail "pkexec was not handed the signed package"
grep -qx "/usr/bin/dpkg --refuse-downgrade -i $WORK/tmp/Zelvio Drive-2.0.7-updater-.*/Zelvio Drive-2.0.7-installer.deb" "$WORK/pkexec.log" ||
  fail "pkexec arguments: $(cat "$WORK/pkexec.log")"
kill -0 "$APP_PID" || fail "the program ended after a cancelled prompt"
[ "$(update_folders)" -eq 0 ] || fail "the download was left behind after a cancelled prompt"
stop_app
: >"$WORK/pkexec.log"

# --- 3b. dpkg skipped the package (it answers 0 for a refused downgrade): a failure, with the
#         program running on and the download deleted
echo skip >"$WORK/pkexec-status"
start_and_accept
wait_for 120 "skip reported" grep -qF "[updater] install failed: the package installer finished, but version 2.0.6 is installed, not the offered version 2.0.7" "$WORK/app.log"
kill -0 "$APP_PID" || fail "the program ended after a skipped install"
[ "$(update_folders)" -eq 0 ] || fail "the download was left behind after a skipped install"
"$APP" --version | grep -q 2.0.6 || fail "the program changed after a skipped install"
stop_app
: >"$WORK/pkexec.log"

# --- 4. installed: the signed bytes, the session saved, the new program started with the same
#        arguments, the old one exits 0
echo 0 >"$WORK/pkexec-status"
rm -f "$DATA/cookies.json"
start_and_accept --after-a-save
OLD_PID=$APP_PID
status=0
wait "$OLD_PID" || status=$?
[ "$status" -eq 0 ] || fail "the old program exited $status"
cmp -s "$WORK/received/2.deb" "$WORK/new.deb" || fail "pkexec was not handed the signed package"
[ "$(update_folders)" -eq 0 ] || fail "the download was left behind after the install"
owner_pid() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetConnectionUnixProcessID com.zelvio.zelvio-drive 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
new_owner() { local p; p=$(owner_pid); [ -n "$p" ] && [ "$p" != "$OLD_PID" ]; }
wait_for 60 "the new program holds the instance" new_owner
NEW_PID=$(owner_pid)
PIDS+=("$NEW_PID")
[ "$(tr '\0' ' ' <"/proc/$NEW_PID/cmdline")" = "$APP --start-minimised " ] ||
  fail "restarted as: $(tr '\0' ' ' <"/proc/$NEW_PID/cmdline")"
"$APP" --version | grep -q 2.0.7 || fail "the installed program is not 2.0.7"
tick=$(/usr/bin/python3 -c 'import json, sys
print(next(c["value"] for c in json.load(open(sys.argv[1])) if c["name"] == "tick"))' "$DATA/cookies.json")
[ "$tick" -ge "$ACCEPTED" ] || fail "the session was not saved before the restart ($tick < $ACCEPTED)"
"$APP" --quit >>"$WORK/second.log" 2>&1 || fail "--quit exited $?"
gone() { ! kill -0 "$NEW_PID" 2>/dev/null; }
wait_for 30 "the new program quit" gone
log "ok"
