#!/usr/bin/env bash
# Sign-in that survives restarts, with the real binary against a stand-in service on loopback
# reached under the service's own host names: the sign-in is saved when a service page loads,
# comes back from cookies.json after the engine's own data is gone, the service is opened only
# once it is in place, a China-mainland sign-in starts the program on that host, Sign Out
# forgets it, and "--quit" from another process saves the session before the program ends.
source "$(dirname "$0")/lib.sh"

if [ -z "${ZELVIO_IN_NS:-}" ]; then
  # A private test CA and a certificate for the service's and the vendor's hosts.
  make_test_certificates www.zelvio.com zelvio.com www.zelvio.com.cn zelvio.com.cn account.corvane.com
fi
export E2E_CA_CERT="$WORK/ca.crt"
e2e_enter_service_namespace "$@"

start_session_service
start_wm

REQ="$SVC/requests.log"
# The Cookie line of the first request for the start page on a host.
first_cookie_for() { grep -A1 -m1 "^GET $1/zelviodrive" "$REQ" | sed -n 2p; }
stop_app() {
  kill -TERM "$APP_PID"
  local status=0
  wait "$APP_PID" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status"
}

# --- 1. the service signs the browser in; the finished page load saves the sign-in
printf 'tok-first-run\n' >"$SVC/give-token"
start_app
wait_for 60 "sign-in saved" grep -q X-CORVANE-WEBAUTH-TOKEN "$DATA/cookies.json"
[ "$(stat -c %a "$DATA/cookies.json")" = 600 ] || fail "cookies.json mode $(stat -c %a "$DATA/cookies.json")"
[ "$(stat -c %a "$DATA")" = 700 ] || fail "data folder mode $(stat -c %a "$DATA")"
grep -q '"value": "tok-first-run"' "$DATA/cookies.json" || fail "token not stored"
grep -q '"domain": ".zelvio.com"' "$DATA/cookies.json" || fail "domain-wide cookie"
stop_app
rm "$SVC/give-token"
grep -q tok-first-run "$WORK/app.log" && fail "a cookie value reached the log"

# --- 2. the engine's own data is gone: the sign-in comes back from cookies.json before the
#        service is opened, so the very first request carries it
rm -rf "$DATA/webview"
: >"$REQ"
start_app
wait_for 60 "start page requested" grep -q "^GET www.zelvio.com/zelviodrive" "$REQ"
case "$(first_cookie_for www.zelvio.com)" in
  *"X-CORVANE-WEBAUTH-TOKEN=tok-first-run"*) ;;
  *) fail "first request without the restored sign-in: $(first_cookie_for www.zelvio.com)" ;;
esac
grep -q '^\[cookies\] restored persisted Corvane cookies$' "$WORK/app.log" || fail "restore line"
stop_app

# --- 3. a China-mainland sign-in in the file starts the program on that host and stores it
cat >"$DATA/cookies.json" <<'EOF'
[
  {
    "url": "https://zelvio.com.cn/",
    "name": "X-CORVANE-WEBAUTH-TOKEN",
    "value": "tok-china",
    "domain": ".zelvio.com.cn",
    "path": "/",
    "secure": true,
    "httpOnly": true,
    "expirationDate": 1,
    "sameSite": "lax"
  }
]
EOF
rm -rf "$DATA/webview"
: >"$REQ"
start_app
wait_for 60 "China start page requested" grep -q "^GET www.zelvio.com.cn/zelviodrive" "$REQ"
case "$(first_cookie_for www.zelvio.com.cn)" in
  *"X-CORVANE-WEBAUTH-TOKEN=tok-china"*) ;;
  *) fail "China request without the sign-in: $(first_cookie_for www.zelvio.com.cn)" ;;
esac
grep -q '"zelvioHost": "www.zelvio.com.cn"' "$DATA/settings.json" || fail "preference not stored"
grep -q "^GET www.zelvio.com/" "$REQ" && fail "the global host was opened"
stop_app

# --- 4. Sign Out from the tray forgets the sign-in for good: the file holds "[]", the engine's
#        cookies are gone, the preference is cleared and the service reopens without them
start_status_watcher
: >"$REQ"
start_app
wait_for 60 "China start page requested" grep -q "^GET www.zelvio.com.cn/zelviodrive" "$REQ"
find_tray_item
: >"$REQ"
"${TRAY[@]}" click "Sign Out"
file_emptied() { [ "$(cat "$DATA/cookies.json")" = "[]" ]; }
wait_for 30 "cookies.json emptied" file_emptied
wait_for 30 "service reopened" grep -q "^GET www.zelvio.com.cn/zelviodrive" "$REQ"
case "$(first_cookie_for www.zelvio.com.cn)" in
  *X-CORVANE-WEBAUTH-TOKEN*) fail "the sign-in was sent after Sign Out" ;;
esac
wait_for 10 "window shown after Sign Out" window_visible
stop_app
# Later saves keep whatever the service sets afterwards, but never the forgotten sign-in.
grep -q X-CORVANE-WEBAUTH-TOKEN "$DATA/cookies.json" && fail "sign-in back in cookies.json"

# --- 5. "zelvio-drive --quit" from another process runs the tray's Quit: the session is saved
#        once more on the way out and the program exits with 0. The page renews a cookie every
#        50 ms and fetches from the service right after, so the service sees which values the
#        engine's store holds; the newest of them seen before the command is in cookies.json
#        afterwards (a value the page set a moment before may still be on its way into the store,
#        which the save cannot see, so the test asks only for what the store has shown it holds)
echo 'setInterval(function () { document.cookie = "tick=" + Date.now() + "; path=/; max-age=3600; secure"; fetch("/tick", {cache: "no-store"}); }, 50);' \
  >"$SVC/page-script"
start_app
wait_for 60 "renewed cookie saved by the poll" grep -q '"name": "tick"' "$DATA/cookies.json"
saved_tick() {
  /usr/bin/python3 -c 'import json, sys
print(next(c["value"] for c in json.load(open(sys.argv[1])) if c["name"] == "tick"))' "$DATA/cookies.json"
}
# The newest value the engine sent back to the service so far; once it is newer than what the
# poll stored, only a later save can store it.
newest_tick_seen() { grep -o 'tick=[0-9]*' "$REQ" | tail -n 1 | cut -d= -f2; }
by_poll=$(saved_tick)
newer_seen() { local t; t=$(newest_tick_seen); [ -n "$t" ] && [ "$t" -gt "$by_poll" ]; }
wait_for 30 "a value newer than the poll's seen by the service" newer_seen
seen=$(newest_tick_seen)
"$APP" --quit >>"$WORK/second.log" 2>&1 || fail "--quit exited $?"
status=0
wait "$APP_PID" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after --quit"
tick=$(saved_tick)
[ "$tick" -ge "$seen" ] || fail "not saved on the way out: cookie from $tick, the engine held $seen before --quit"
