#!/usr/bin/env bash
# Builds the released Windows program (CMake preset "windows-release": the mingw-w64 cross
# build with ZELVIO_RELEASE_BUILD=ON, no tests) and writes its two packages with Debian's
# tools: the setup program build/windows-release/packages/zelvio-drive_<version>_x64-setup.exe
# (makensis) and the Windows Installer package zelvio-drive_<version>_x64.msi (wixl), both
# for the current user only (packaging/windows/). Prints the two paths last.
#
# As for scripts/package.sh, for the tests only: ZELVIO_PACKAGE_VERSION builds another version,
# ZELVIO_PACKAGE_PUBKEY trusts another update key.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps-windows.sh
# Does nothing when the pinned versions are already built.
bash scripts/windows-deps.sh build/windows/deps

cmake --preset windows-release -DZELVIO_VERSION_OVERRIDE="${ZELVIO_PACKAGE_VERSION:-}" \
  -DZELVIO_UPDATER_PUBKEY="${ZELVIO_PACKAGE_PUBKEY:-}" >/dev/null
if ! cmake --build --preset windows-release --target help 2>/dev/null | grep windows_packages >/dev/null; then
  echo "package-windows.sh: the Windows build has no program (zelvio-drive.exe) to package" >&2
  exit 1
fi
cmake --build --preset windows-release -j"$(nproc)" >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows-release/CMakeCache.txt)
for f in "zelvio-drive_${version}_x64-setup.exe" "zelvio-drive_${version}_x64.msi"; do
  [ -f "build/windows-release/packages/$f" ] || { echo "package-windows.sh: no $f" >&2; exit 1; }
  echo "$PWD/build/windows-release/packages/$f"
done
