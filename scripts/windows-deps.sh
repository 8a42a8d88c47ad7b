#!/usr/bin/env bash
# The C libraries of the Windows build, cross-built with mingw-w64 (POSIX threads flavour) from
# Debian's own source packages of the release this machine runs, as static libraries in
# build/windows/deps/prefix (headers, libraries) with their licences in
# build/windows/deps/prefix/share/licenses/<library>/:
#
#   zlib       deflate for libzip and for libcurl's compressed responses
#   libsodium  Ed25519 and BLAKE2b for the update signature check
#   libzip     unpacking a zip update package
#   libcurl    the update requests (HTTP and HTTPS only, TLS by Schannel and the system's own
#              certificate store) and the address parser
#
# The sources come through apt with a private configuration under build/windows/deps/apt: the
# source lines are this machine's own package sources with "deb" turned into "deb-src", so no
# archive address is written here and the machine's apt setup is left untouched. apt checks
# every downloaded file against the signed index of the release.
#
# The versions are pinned (PINS below). A library whose stamp records the same version and the
# same build recipe is not touched again: a second run does nothing and needs no network. When
# Debian's archive no longer offers a pinned version (a security update replaced it), the run
# stops and names the version now offered: move the pin, and the next run builds it.
#
# Usage: scripts/windows-deps.sh [PREFIX_ROOT]   (default: build/windows/deps)
set -euo pipefail
cd "$(dirname "$0")/.."

# Source package, version (as apt-cache showsrc lists it).
PINS=(
  "zlib 1:1.2.13.dfsg-1"
  "libsodium 1.0.18-1+deb12u1"
  "libzip 1.7.3-1"
  "curl 7.88.1-10+deb12u15"
)

ROOT=$(realpath -m "${1:-build/windows/deps}")
PREFIX=$ROOT/prefix
SRC=$ROOT/src
WORK=$ROOT/build
APTDIR=$ROOT/apt
TRIPLE=x86_64-w64-mingw32
JOBS=${ZELVIO_DEPS_JOBS:-$(nproc)}
TOOLCHAIN=$ROOT/toolchain.cmake

log() { echo "windows-deps: $*" >&2; }
die() {
  echo "windows-deps: $*" >&2
  exit 1
}

# ---- The build recipes (their text is part of each stamp, so a changed recipe rebuilds) ----

# A cmake toolchain for the dependencies alone: static, position-dependent, no test programs.
write_toolchain() {
  mkdir -p "$ROOT"
  cat >"$TOOLCHAIN" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $TRIPLE-gcc-posix)
set(CMAKE_CXX_COMPILER $TRIPLE-g++-posix)
set(CMAKE_RC_COMPILER $TRIPLE-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$TRIPLE $PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# The library's own licence file and Debian's copyright file, in share/licenses/<library>/.
install_licence() {  # <library> <source dir> <licence file name>
  install -D -m 644 "$2/$3" "$PREFIX/share/licenses/$1/$3"
  install -D -m 644 "$2/debian/copyright" "$PREFIX/share/licenses/$1/copyright"
}

cmake_build() {  # <name> <source dir> [cmake options...]
  local name=$1 src=$2
  shift 2
  rm -rf "$WORK/$name"
  cmake -S "$src" -B "$WORK/$name" -G Ninja --toolchain "$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >"$WORK/$name.configure.log"
  cmake --build "$WORK/$name" -j"$JOBS" >"$WORK/$name.build.log"
  cmake --install "$WORK/$name" >"$WORK/$name.install.log"
}

build_zlib() {  # <source dir>
  # The static library and its two headers; zlib's own install would also bring its DLL.
  local src=$1
  rm -rf "$WORK/zlib"
  cmake -S "$src" -B "$WORK/zlib" -G Ninja --toolchain "$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    >"$WORK/zlib.configure.log"
  cmake --build "$WORK/zlib" --target zlibstatic -j"$JOBS" >"$WORK/zlib.build.log"
  install -D -m 644 "$WORK/zlib/libzlibstatic.a" "$PREFIX/lib/libz.a"
  install -D -m 644 -t "$PREFIX/include" "$src/zlib.h" "$WORK/zlib/zconf.h"
  install_licence zlib "$src" LICENSE
}

build_libsodium() {  # <source dir>
  # Debian's source is the project's tree without a configure script: autoreconf makes it, as
  # Debian's own build does. No stack protector: it would need mingw's libssp beside the
  # program.
  local src=$1 b=$WORK/libsodium
  rm -rf "$b" && mkdir -p "$b"
  (cd "$src" && autoreconf -fi >"$WORK/libsodium.autoreconf.log" 2>&1)
  (cd "$b" && "$src/configure" --host=$TRIPLE --prefix="$PREFIX" --disable-shared --enable-static \
    --disable-ssp --disable-pie --with-pthreads=no CC=$TRIPLE-gcc-posix >"$WORK/libsodium.configure.log")
  make -C "$b" -j"$JOBS" >"$WORK/libsodium.build.log"
  make -C "$b" install >"$WORK/libsodium.install.log"
  install_licence libsodium "$src" LICENSE
}

build_libzip() {  # <source dir>
  # Reading zip archives with deflate: no bzip2, xz or zstd, no encryption (an update package
  # is never encrypted), no tools, tests or documentation.
  local src=$1
  cmake_build libzip "$src" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF
  install_licence libzip "$src" LICENSE
}

build_curl() {  # <source dir>
  # HTTP and HTTPS only, TLS by Schannel (the system's certificate store), zlib for compressed
  # responses; no other protocols, no public suffix list, IDN, brotli, zstd,
  # HTTP/2, SSH or LDAP, no curl program. No CA bundle or folder of the build machine: Schannel
  # trusts the system store.
  local src=$1
  cmake_build curl "$src" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_STATICLIB=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_ZLIB=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_FTP=ON \
    -DCURL_DISABLE_FILE=ON -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_DICT=ON \
    -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_IMAP=ON \
    -DCURL_DISABLE_SMTP=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_MQTT=ON \
    -DCURL_DISABLE_SMB=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_ALTSVC=ON \
    -DENABLE_MANUAL=OFF -DENABLE_UNIX_SOCKETS=OFF -DENABLE_UNICODE=ON -DCURL_LTO=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF
  install_licence curl "$src" COPYING
}

# ---- Cache ----

# What a library's stamp holds: its pinned version, its recipe, and the shared toolchain.
stamp_text() {  # <package> <version>
  printf '%s %s\n' "$1" "$2"
  declare -f "build_$1" cmake_build install_licence write_toolchain | sha256sum | cut -d' ' -f1
  $TRIPLE-gcc-posix --version | head -n1
}

stamp_file() { echo "$PREFIX/share/zelvio-deps/$1.stamp"; }

up_to_date() {  # <package> <version>
  local f
  f=$(stamp_file "$1")
  [ -f "$f" ] && [ "$(cat "$f")" = "$(stamp_text "$1" "$2")" ]
}

# ---- A private apt for the source packages ----

apt_opts=()
setup_apt() {
  mkdir -p "$APTDIR/etc/sources.list.d" "$APTDIR/etc/preferences.d" "$APTDIR/lists/partial" \
    "$APTDIR/cache/archives/partial"
  : >"$APTDIR/etc/sources.list"
  rm -f "$APTDIR/etc/sources.list.d/"*
  local found=0 f
  # deb822 files: the "Types:" line names "deb-src" only (the binary lists are not needed).
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    found=1
    sed -E '/^Types:/{s/[[:space:]]deb-src\b//g; s/[[:space:]]deb\b/ deb-src/; s/^Types:[[:space:]]*$/Types: deb-src/}' "$f" \
      >"$APTDIR/etc/sources.list.d/$(basename "$f")"
  done
  # One-line files: each "deb" line gets its "deb-src" twin.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    if grep -Eq '^[[:space:]]*deb[[:space:]]' "$f"; then
      found=1
      sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" \
        >>"$APTDIR/etc/sources.list.d/from-$(basename "$f" .list).list"
    fi
  done
  [ "$found" = 1 ] || die "this machine has no apt package sources to derive the source lines from"
  apt_opts=(
    -o "Dir::Etc::SourceList=$APTDIR/etc/sources.list"
    -o "Dir::Etc::SourceParts=$APTDIR/etc/sources.list.d"
    -o "Dir::Etc::PreferencesParts=$APTDIR/etc/preferences.d"
    -o "Dir::State::Lists=$APTDIR/lists"
    -o "Dir::Cache=$APTDIR/cache"
    -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=root"
  )
  log "reading this release's source package lists"
  apt-get "${apt_opts[@]}" -qq update >"$ROOT/apt-update.log" 2>&1 ||
    die "apt-get update of the source lists failed (see $ROOT/apt-update.log)"
}

# Downloads and unpacks (patches applied) the pinned source package; answers its folder.
fetch_source() {  # <package> <version>
  local pkg=$1 version=$2 offered
  offered=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$pkg" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -u | tr '\n' ' ' | sed 's/ $//')
  if ! grep -qxF -- "$version" <<<"$(tr ' ' '\n' <<<"$offered")"; then
    die "$pkg $version is no longer offered by this release's sources (offered: ${offered:-none}); move its pin in scripts/windows-deps.sh"
  fi
  local dir=$SRC/$pkg
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt-get "${apt_opts[@]}" -qq source --only-source "$pkg=$version" \
    >"$ROOT/$pkg.source.log" 2>&1) ||
    die "apt-get source $pkg=$version failed (see $ROOT/$pkg.source.log)"
  local tree
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1)
  [ -n "$tree" ] || die "apt-get source $pkg=$version unpacked nothing"
  echo "$tree"
}

# ---- Main ----

todo=()
for pin in "${PINS[@]}"; do
  read -r pkg version <<<"$pin"
  up_to_date "$pkg" "$version" || todo+=("$pin")
done
if [ ${#todo[@]} -eq 0 ]; then
  exit 0
fi

# A failing step ends the run (set -e); say which library it was and where its logs are.
failed=
trap '[ -z "$failed" ] || echo "windows-deps: $failed" >&2' EXIT
command -v dpkg-source >/dev/null || die "dpkg-source is missing (package dpkg-dev)"
mkdir -p "$SRC" "$WORK" "$PREFIX"
write_toolchain
setup_apt
start=$SECONDS
for pin in "${todo[@]}"; do
  read -r pkg version <<<"$pin"
  rm -f "$(stamp_file "$pkg")"
  log "building $pkg $version"
  tree=$(fetch_source "$pkg" "$version")
  failed="building $pkg failed (logs in $WORK)"
  "build_$pkg" "$tree"
  failed=
  mkdir -p "$(dirname "$(stamp_file "$pkg")")"
  stamp_text "$pkg" "$version" >"$(stamp_file "$pkg")"
done
rm -rf "$SRC" "$WORK"
log "done in $((SECONDS - start)) s"
