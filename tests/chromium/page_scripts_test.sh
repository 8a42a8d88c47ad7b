#!/usr/bin/env bash
# The page scripts and the program's own pages in headless Chromium, the engine family of the
# Windows web view, against a stand-in of the service under its real host names (this run's own
# loopback and hosts file), with the bar measured beside WebKit. The cases are in
# page_scripts.py; this entry makes the certificate and the namespace, as the e2e tests do.
#   page_scripts_test.sh <chromium_page_dump> <chromium_webkit_bar>
# Runs under tests/run-x11.sh (the WebKit side needs the display). The screenshots, the gesture
# report and the browser's profile are kept in the build folder, tests/chromium_page_scripts/.
source "$(dirname "$0")/../e2e/lib.sh"

if [ -z "${ZELVIO_IN_NS:-}" ]; then
  export CHROMIUM_WEBKIT_BAR="${2:?usage: $0 <chromium_page_dump> <chromium_webkit_bar>}"
  # A throw-away certificate for the service's hosts: Chromium trusts its key alone, WebKit
  # this one certificate for the host it loads.
  make_test_certificates www.zelvio.com zelvio.com
fi
e2e_enter_service_namespace "$@"

/usr/bin/python3 "$SRC/tests/chromium/page_scripts.py" --dump "$APP" \
  --webkit-bar "$CHROMIUM_WEBKIT_BAR" --out "${ZELVIO_BINARY_DIR:?}/tests/chromium_page_scripts" \
  --cert "$WORK/svc.crt" --key "$WORK/svc.key" --fixtures "$SRC/tests/engine/page_scripts_pages" ||
  fail "page scripts in Chromium"
