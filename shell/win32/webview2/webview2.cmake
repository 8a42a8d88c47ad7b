# The Windows backend's web view over the web engine's SDK (the NuGet package pinned in
# packaging/windows/webview2-sdk.csproj, restored by scripts/webview2-sdk.sh into
# build/windows/webview2). Only its C++ header and its 64-bit loader DLL are used: the loader is
# loaded at run time by its full path (no import library, which mingw-w64 could not link), and
# ships beside the program with the package's licence.
file(READ ${CMAKE_SOURCE_DIR}/packaging/windows/webview2-sdk.csproj _webview2_project)
string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"([^\"]+)\"" _ "${_webview2_project}")
set(ZELVIO_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(ZELVIO_WEBVIEW2_SDK
  ${CMAKE_BINARY_DIR}/webview2/packages/microsoft.web.webview2/${ZELVIO_WEBVIEW2_VERSION}
  CACHE PATH "The restored web engine SDK package (scripts/webview2-sdk.sh)")
set(_webview2_native ${ZELVIO_WEBVIEW2_SDK}/build/native)
if(NOT EXISTS ${_webview2_native}/include/WebView2.h
   OR NOT EXISTS ${_webview2_native}/x64/WebView2Loader.dll)
  message(FATAL_ERROR "${ZELVIO_WEBVIEW2_SDK} holds no web engine SDK ${ZELVIO_WEBVIEW2_VERSION}: "
                      "run scripts/webview2-sdk.sh build/windows/webview2 first "
                      "(scripts/test-windows.sh does)")
endif()

# The header, as a system header (its own code is not held to this project's warnings), and the
# one header of the Windows SDK it includes that mingw-w64 lacks.
add_library(zelvio_webview2_sdk INTERFACE)
target_include_directories(zelvio_webview2_sdk SYSTEM INTERFACE
  ${_webview2_native}/include ${CMAKE_CURRENT_LIST_DIR}/compat)

file(GLOB _webview2_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
target_sources(zelvio_shell_win32 PRIVATE ${_webview2_sources})
# shlwapi: the memory streams the program's own pages are served from.
target_link_libraries(zelvio_shell_win32 PUBLIC zelvio_webview2_sdk PRIVATE shlwapi ole32)
set(ZELVIO_WIN32_WEB_VIEW webview2)

# The loader beside the program, its licence beside the other libraries' licences.
set(ZELVIO_WEBVIEW2_LOADER ${_webview2_native}/x64/WebView2Loader.dll)
file(COPY ${ZELVIO_WEBVIEW2_LOADER} DESTINATION ${CMAKE_BINARY_DIR})
file(COPY ${ZELVIO_WEBVIEW2_SDK}/LICENSE.txt ${ZELVIO_WEBVIEW2_SDK}/NOTICE.txt
  DESTINATION ${CMAKE_BINARY_DIR}/licenses/webview2)

# GCC 12 for mingw reports false "may be used uninitialized" warnings inside the standard
# library's inlined optional<string> copies of the download events (as in update_handoff_test).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/engine_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_events.cpp ${CMAKE_CURRENT_LIST_DIR}/engine_calls.cpp
  PROPERTIES COMPILE_OPTIONS "-Wno-maybe-uninitialized")
