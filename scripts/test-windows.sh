#!/usr/bin/env bash
# The platform-neutral core on Windows: installs what is missing, builds the C libraries from
# Debian's source packages once (scripts/windows-deps.sh, cached in build/windows/deps),
# cross-builds shell/ (without the GTK backend), shell/fake/, tray_base/, webapp_base/ and
# app/ and the Win32 backend (shell/win32/) with the program zelvio-drive.exe with mingw-w64,
# and runs the Windows tests under Wine in a private prefix (build/windows/wineprefix),
# headless; the contract suite on the Win32 backend and the program's desktop test run on a
# display of their own (tests/run-x11.sh: Xvfb, openbox, xfce4-panel's status tray) in a prefix
# of their own (build/windows/wineprefix-desktop). Ends with the test runner's summary.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps-windows.sh
# Does nothing when the pinned versions are already built.
bash scripts/windows-deps.sh build/windows/deps
# The web engine's SDK (its header and loader DLL); does nothing once the pinned version is in.
bash scripts/webview2-sdk.sh build/windows/webview2

if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
fi

jobs=$(nproc)
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"

# Wine without a display, its debug output or the prompts for the .NET and HTML engines.
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  # The server that made the prefix ends on its own a moment later; the run starts its own.
  /usr/lib/wine/wineserver -w
fi
# One Wine server for the whole run, ended with it. The session's own services are started once
# here, before the tests start in parallel (a first program that races their start can hang).
/usr/lib/wine/wineserver -p || true  # one already running serves as well
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1

ctest --preset windows -j"$jobs"
