#!/usr/bin/env bash
# The web engine's SDK for the Windows build: restores the one pinned package named in
# packaging/windows/webview2-sdk.csproj with the .NET SDK's own restore (the registry is the one
# the machine's NuGet configuration names) into <dir>/packages. The build takes the C++ header
# (build/native/include) and the 64-bit loader DLL (build/native/x64) from there.
#
# Usage: scripts/webview2-sdk.sh <dir>     (scripts/test-windows.sh: build/windows/webview2)
#
# Cached: once the pinned version is in <dir>, a run does nothing and needs no network.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:?usage: scripts/webview2-sdk.sh <dir>}
project=packaging/windows/webview2-sdk.csproj
package=microsoft.web.webview2
version=$(sed -n 's/.*PackageReference Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' \
  "$project")
[ -n "$version" ] || { echo "webview2-sdk: no pinned version in $project" >&2; exit 1; }

root="$dir/packages/$package/$version"
wanted=(build/native/include/WebView2.h build/native/include/WebView2EnvironmentOptions.h
  build/native/x64/WebView2Loader.dll LICENSE.txt)
have_all() {
  local f
  for f in "${wanted[@]}"; do [ -f "$root/$f" ] || return 1; done
}
if have_all; then
  exit 0
fi

if ! command -v dotnet >/dev/null; then
  echo "webview2-sdk: the .NET SDK ('dotnet') is needed once to restore $package $version" \
    "(scripts/install-deps-windows.sh installs it)" >&2
  exit 1
fi

# The project is restored from a copy in the build tree, so the restore's own files (obj/) stay
# out of the sources.
mkdir -p "$dir/project"
cp "$project" "$dir/project/webview2-sdk.csproj"
echo "webview2-sdk: restoring $package $version"
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
  dotnet restore "$dir/project/webview2-sdk.csproj" --packages "$dir/packages" >&2
if ! have_all; then
  echo "webview2-sdk: $package $version was restored but lacks one of: ${wanted[*]}" >&2
  exit 1
fi
