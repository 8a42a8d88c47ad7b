# What the Windows cross build needs besides the toolchain: the desktop backend and the
# benchmarks are Linux-only, the header-only JSON library comes from the build machine, and the
# C libraries (libcurl, libsodium, libzip, zlib) come from the prefix scripts/windows-deps.sh
# builds from Debian's source packages.
set(ZELVIO_BUILD_DESKTOP OFF CACHE BOOL "" FORCE)
set(ZELVIO_BUILD_BENCH OFF CACHE BOOL "" FORCE)

# ---- The cross-built C libraries (static, so the program needs no DLL beside it) ----
set(ZELVIO_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps/prefix CACHE PATH
    "Prefix of the Windows builds of libcurl, libsodium, libzip and zlib (scripts/windows-deps.sh)")
foreach(_stamp zlib libsodium libzip curl)
  if(NOT EXISTS ${ZELVIO_WINDOWS_DEPS}/share/zelvio-deps/${_stamp}.stamp)
    message(FATAL_ERROR "${ZELVIO_WINDOWS_DEPS} has no Windows build of ${_stamp}: "
                        "run scripts/windows-deps.sh first (scripts/test-windows.sh does)")
  endif()
  # A rebuilt library reconfigures, so the link picks up the new archive.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${ZELVIO_WINDOWS_DEPS}/share/zelvio-deps/${_stamp}.stamp)
endforeach()

# zelvio_windows_lib(<target> <archive> <defines> <system libraries> <libraries it needs>)
function(zelvio_windows_lib target archive defines system_libs deps)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${ZELVIO_WINDOWS_DEPS}/lib/${archive}
    INTERFACE_INCLUDE_DIRECTORIES ${ZELVIO_WINDOWS_DEPS}/include
    INTERFACE_COMPILE_DEFINITIONS "${defines}"
    INTERFACE_LINK_LIBRARIES "${system_libs};${deps}")
endfunction()
# The targets carry the names the Linux build's pkg-config search gives them, so every module
# links the same names on both systems. The static forms of the headers are selected by the
# *_STATIC definitions; the system libraries are what each library's own link line names.
zelvio_windows_lib(zelvio::zlib libz.a "" "" "")
zelvio_windows_lib(PkgConfig::SODIUM libsodium.a SODIUM_STATIC "advapi32" "")
zelvio_windows_lib(PkgConfig::LIBZIP libzip.a ZIP_STATIC "advapi32" zelvio::zlib)
zelvio_windows_lib(PkgConfig::LIBCURL libcurl.a CURL_STATICLIB
  "ws2_32;crypt32;bcrypt;advapi32;winmm" zelvio::zlib)

# Their licences go beside the programs (build/windows/licenses/<library>/).
file(COPY ${ZELVIO_WINDOWS_DEPS}/share/licenses/ DESTINATION ${CMAKE_BINARY_DIR}/licenses)

# nlohmann-json is header-only: its headers alone are made visible, never the rest of
# /usr/include, whose C library headers would hide the Windows ones.
set(_json_include ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${_json_include})
file(CREATE_LINK /usr/include/nlohmann ${_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_json_include})
