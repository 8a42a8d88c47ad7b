# What the Windows cross build needs besides the toolchain: the desktop backend and the
# benchmarks are Linux-only, the header-only JSON library comes from the build machine, and the
# sources built on libraries without a Windows build in Debian are left out.
set(ZELVIO_BUILD_DESKTOP OFF CACHE BOOL "" FORCE)
set(ZELVIO_BUILD_BENCH OFF CACHE BOOL "" FORCE)

# Sources left out of the Windows build (a regular expression over their paths):
#   tray_base/updater/http.cpp      libcurl      (WinHTTP on Windows)
#   tray_base/updater/minisign.cpp  libsodium    (Ed25519 and BLAKE2b)
#   tray_base/updater/unpack.cpp    libzip       (unpacking a zip package)
#   webapp_base/url.cpp             libcurl's URL parser
# tray_base/updater/pending_windows.cpp answers a failure where the first three are called.
set(ZELVIO_WINDOWS_EXCLUDE
    "/(tray_base/updater/(http|minisign|unpack)|webapp_base/url)\\.cpp$")

# nlohmann-json is header-only: its headers alone are made visible, never the rest of
# /usr/include, whose C library headers would hide the Windows ones.
set(_json_include ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${_json_include})
file(CREATE_LINK /usr/include/nlohmann ${_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_json_include})
