#!/usr/bin/env bash
# Installs the Debian packages the Windows cross build and its tests need: the mingw-w64
# compilers (POSIX threads flavour), their tools, Wine for 64-bit programs, and the GoogleTest
# source (built for Windows from /usr/src/googletest) and the JSON headers.
# Idempotent: does nothing (and prints nothing) when everything is present.
set -euo pipefail

PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine64
  googletest nlohmann-json3-dev cmake ccache
)

bash "$(dirname "$0")/apt-install-missing.sh" "${PACKAGES[@]}"
