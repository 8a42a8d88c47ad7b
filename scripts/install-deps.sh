#!/usr/bin/env bash
# Installs every Debian package this project needs to build, run and test.
# Idempotent: does nothing (and prints nothing) when everything is present.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake pkg-config clang-format
  # the lint step (scripts/lint.sh)
  clang-tidy
  # the parsers' fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizers
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev
  # the engine's sandbox for its web processes
  bubblewrap xdg-dbus-proxy
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libzip-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # run and test under a virtual display with a private session bus
  xvfb xauth dbus dbus-bin dbus-x11 python3-dbusmock xdotool x11-utils imagemagick
  openbox wmctrl desktop-file-utils minisign openssl python3 zip
  fonts-dejavu-core
  # each test's own network namespace (tests/run-x11.sh brings its loopback up)
  iproute2
  # a dictionary for the engine's spell checker (the spelling test types in en_US)
  hunspell-en-us
  # a real status area (its tray is a status-notifier watcher and host) for the tray test
  xfce4-panel
  # a headless Wayland compositor for the end-to-end run as a Wayland client
  weston
  # the Debian package: its dependencies, its checks
  dpkg-dev lintian appstream man-db
  # the translation catalogues: the template, the checks, the desktop entry's and metadata's
  # translations (msgfmt --desktop / --xml)
  gettext
  # the page scripts in the Windows web view's engine family (the chromium test layer)
  chromium
  # the accessibility bus the screen-reader tests read the window and the tray menu through
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
)

bash "$(dirname "$0")/apt-install-missing.sh" "${PACKAGES[@]}"
