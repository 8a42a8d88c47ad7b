#!/usr/bin/env bash
# Installs the Debian packages the Windows cross build and its tests need: the mingw-w64
# compilers (POSIX threads flavour), their tools, Wine for 64-bit programs, the GoogleTest
# source (built for Windows from /usr/src/googletest) and the JSON headers; for
# scripts/windows-deps.sh, which builds libcurl, libsodium, libzip and zlib from Debian's source
# packages: dpkg-source and the autotools (libsodium's source has no configure script); for
# the tests' material (made on this machine): minisign, openssl, Python; for the program's
# desktop test: an X server, a window manager, a panel whose status tray docks Wine's tray icons
# (XEmbed), and the X tools that look at windows.
# Idempotent: does nothing (and prints nothing) when everything is present.
set -euo pipefail

PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine64
  googletest nlohmann-json3-dev cmake ccache ninja-build make
  dpkg-dev autoconf automake libtool
  minisign openssl python3
  xvfb x11-utils xdotool openbox xfce4-panel dbus iproute2
)

bash "$(dirname "$0")/apt-install-missing.sh" "${PACKAGES[@]}"
