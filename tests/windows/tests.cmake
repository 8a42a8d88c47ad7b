# The tests of the Windows cross build (preset "windows"), each program run whole under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR) as one test: starting Wine once per test case would cost more
# than the tests themselves.
#
# GoogleTest is built from the Debian source package (/usr/src/googletest): Debian has no
# Windows build of it.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# The scratch folder of tests/common is named after the running test.
target_link_libraries(zelvio_test_common PUBLIC gtest)

# The Wine session the tests run in: a private prefix in the build folder (scripts/test-windows.sh
# makes it once), no debug output, no prompts to install the .NET or HTML engines.
set(ZELVIO_WINE_ENV
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;DISPLAY=")

set(ZELVIO_WIN_TEST_LIBS zelvio_app zelvio_webapp_base zelvio_tray_base zelvio_shell_fake
    zelvio_shell zelvio_test_common gmock gtest_main)

# The shared tests that hold on Windows too (the others need a POSIX system or run the
# minisign, zip or openssl tools; the Windows counterparts are in this folder, fed with material
# those tools make on the build machine).
set(ZELVIO_WIN_SHARED_TESTS
  unit/backend_rules_test.cpp
  unit/command_line_test.cpp
  unit/i18n_test.cpp
  unit/semver_test.cpp
  unit/shell_platform_test.cpp
  unit/shell_result_test.cpp
  unit/shell_text_test.cpp
  unit/task_runner_test.cpp
  unit/translated_texts_test.cpp
  unit/tray_menu_test.cpp
  unit/updater_manifest_test.cpp
  unit/updater_rules_test.cpp
  unit/url_test.cpp
  unit/download_names_test.cpp
  integration/download_paths_test.cpp
  integration/fake_shell_test.cpp
)
file(GLOB ZELVIO_WIN_OWN_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*_test.cpp)

# The stand-in installer: records its command line, for the update hand-off test.
add_executable(stand_in_installer ${CMAKE_CURRENT_SOURCE_DIR}/windows/stand_in_installer.cpp)
target_link_libraries(stand_in_installer PRIVATE zelvio_shell)
target_link_options(stand_in_installer PRIVATE -municode)

# Reads a message box of another program and presses its OK (for the no-runtime test).
add_executable(message_box_reader ${CMAKE_CURRENT_SOURCE_DIR}/windows/message_box_reader.cpp)
target_link_libraries(message_box_reader PRIVATE zelvio_shell)
target_link_options(message_box_reader PRIVATE -municode)
# The real program under Xvfb and a window manager, without the engine's runtime.
add_test(NAME win_no_runtime
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/run-x11.sh
    bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/no_runtime_test.sh ${CMAKE_BINARY_DIR}
    $<TARGET_FILE:message_box_reader>)
set_tests_properties(win_no_runtime PROPERTIES LABELS windows TIMEOUT 300
  REQUIRED_FILES "${CMAKE_BINARY_DIR}/zelvio-drive.exe")
# What the desktop test looks at in the running program from another process.
add_executable(win_probe ${CMAKE_CURRENT_SOURCE_DIR}/windows/win_probe.cpp)
target_link_libraries(win_probe PRIVATE zelvio_shell)
target_link_options(win_probe PRIVATE -municode)

# Signatures, archives and certificates made by the real tools on the build machine
# (make_fixtures.sh), and the loopback HTTPS server started around the tests that use it.
set(ZELVIO_WIN_FIXTURES ${CMAKE_BINARY_DIR}/test-fixtures)
add_custom_command(OUTPUT ${ZELVIO_WIN_FIXTURES}/release.pub.b64
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/make_fixtures.sh ${ZELVIO_WIN_FIXTURES}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/make_fixtures.sh
  COMMENT "Making the Windows tests' signatures, archives and certificates")
add_custom_target(win_test_fixtures ALL DEPENDS ${ZELVIO_WIN_FIXTURES}/release.pub.b64)
add_test(NAME win_https_server_start
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/https_fixture.sh start ${ZELVIO_WIN_FIXTURES})
add_test(NAME win_https_server_stop
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/https_fixture.sh stop ${ZELVIO_WIN_FIXTURES})
set_tests_properties(win_https_server_start PROPERTIES FIXTURES_SETUP win_https LABELS windows)
set_tests_properties(win_https_server_stop PROPERTIES FIXTURES_CLEANUP win_https LABELS windows)

# The recording stand-in of the web engine's loader: built as WebView2Loader.dll beside the tests
# (the real loader sits beside the program, one folder up), over base classes written from the
# SDK header at build time.
set(ZELVIO_WEBVIEW2_STUB_INTERFACES
  ICoreWebView2_18 ICoreWebView2Controller ICoreWebView2Environment ICoreWebView2Settings9
  ICoreWebView2Profile2 ICoreWebView2CookieManager ICoreWebView2Cookie ICoreWebView2CookieList
  ICoreWebView2NavigationStartingEventArgs ICoreWebView2NavigationCompletedEventArgs
  ICoreWebView2NewWindowRequestedEventArgs ICoreWebView2DownloadStartingEventArgs
  ICoreWebView2DownloadOperation ICoreWebView2WebResourceRequestedEventArgs
  ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
  ICoreWebView2SourceChangedEventArgs ICoreWebView2AcceleratorKeyPressedEventArgs
  ICoreWebView2PermissionRequestedEventArgs ICoreWebView2LaunchingExternalUriSchemeEventArgs)
set(_stubs ${CMAKE_CURRENT_BINARY_DIR}/generated/webview2_stubs.h)
add_custom_command(OUTPUT ${_stubs}
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/windows/webview2_stubs.py
    ${ZELVIO_WEBVIEW2_SDK}/build/native/include/WebView2.h ${_stubs}
    ${ZELVIO_WEBVIEW2_STUB_INTERFACES}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/webview2_stubs.py
  COMMENT "Writing the web engine stand-in's base classes from the SDK header")
add_library(webview2_stand_in SHARED ${CMAKE_CURRENT_SOURCE_DIR}/windows/webview2_stand_in.cpp
  ${_stubs})
target_include_directories(webview2_stand_in PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated
  ${CMAKE_CURRENT_SOURCE_DIR}/windows)
target_link_libraries(webview2_stand_in PRIVATE zelvio_webview2_sdk ole32 shlwapi)
# Its runtimes inside it, as the programs carry theirs.
target_link_options(webview2_stand_in PRIVATE -static -static-libgcc -static-libstdc++)
set_target_properties(webview2_stand_in PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

foreach(src ${ZELVIO_WIN_SHARED_TESTS} ${ZELVIO_WIN_OWN_TESTS})
  if(NOT IS_ABSOLUTE ${src})
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endif()
  get_filename_component(name ${src} NAME_WE)
  get_filename_component(dir ${src} DIRECTORY)
  get_filename_component(layer ${dir} NAME)
  set(target win_${layer}_${name})
  add_executable(${target} ${src})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    ZELVIO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZELVIO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ZELVIO_TEST_RELEASE_BUILD=$<BOOL:${ZELVIO_RELEASE_BUILD}>
    ZELVIO_STAND_IN_INSTALLER="$<TARGET_FILE:stand_in_installer>")
  target_link_libraries(${target} PRIVATE ${ZELVIO_WIN_TEST_LIBS})
  add_dependencies(${target} stand_in_installer)
  if(name MATCHES "^webview2_")
    # The web view against the stand-in of the engine's loader beside it.
    target_link_libraries(${target} PRIVATE zelvio_shell_win32 webview2_stand_in)
  endif()
  if(name STREQUAL "update_handoff_test")
    # GCC 12 for mingw reports false "may be used uninitialized" and "out of bounds" (and "overread") warnings
    # inside the standard library's inlined string and vector copies in this file.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-array-bounds
      -Wno-stringop-overread)
  endif()
  if(name MATCHES "^win32_")
    # The Windows backend's own application.
    target_link_libraries(${target} PRIVATE zelvio_shell_win32)
  endif()
  if(name STREQUAL "webview2_backend_test" OR name MATCHES "^win32_")
    # The Windows backend's own application, which makes a top-level window: Wine makes none
    # without a display (the contract's display and prefix, one at a time).
    add_test(NAME ${target}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/run-x11.sh
              bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_x11.sh ${CMAKE_BINARY_DIR}
              $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES LABELS "windows;${layer}" TIMEOUT 300
      RUN_SERIAL TRUE)
  else()
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "windows;${layer}" TIMEOUT 300
      ENVIRONMENT "${ZELVIO_WINE_ENV}")
  endif()
  if(name STREQUAL "languages_test")
    # Wine takes the user's interface language from the locale it is started in.
    set_tests_properties(${target} PROPERTIES
      ENVIRONMENT "${ZELVIO_WINE_ENV};LANG=de_DE.UTF-8;LC_ALL=de_DE.UTF-8")
  endif()
  if(name STREQUAL "updater_libs_test")
    add_dependencies(${target} win_test_fixtures)
    set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED win_https)
  endif()
endforeach()

# The real program under Wine on an X display with a window manager and a status area
# (tests/run-x11.sh makes the display, the bus and a private network; the test its own prefix).
add_test(NAME win_desktop
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/run-x11.sh
          bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/desktop_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(win_desktop PROPERTIES LABELS "windows;desktop" TIMEOUT 600 RUN_SERIAL TRUE)

# The shell contract on the Windows backend, run whole under Wine on an X display (Wine makes no
# top-level window without one). The cases that need a web engine are left out while the build
# has none (shell/win32/web_view_stub.cpp): the first page's load and the cookie round trip.
set(ZELVIO_WIN32_CONTRACT_SKIPPED
  "*OpenerAndFirstPagesFollowTheSchemeRules*:*CookiesRoundTripThroughTheWorkerCalls*")
if(ZELVIO_WIN32_WEB_VIEW)
  # The web view is the engine's (shell/win32/webview2), here over the recording stand-in of
  # the engine's loader that sits beside the tests: every case runs but the order of a
  # navigation's hooks, which the case writes down as the desktop engine makes them (it names
  # the main frame only once the response is in, so it asks twice); this engine names the
  # frame as the navigation starts and asks once. webview2_backend_test checks its order.
  set(ZELVIO_WIN32_CONTRACT_SKIPPED "*WebViewNavigateAsksTheHooksAndLoadsInOrder*")
endif()
add_executable(win_contract_win32 ${CMAKE_CURRENT_SOURCE_DIR}/contract/shell_contract_test.cpp)
target_include_directories(win_contract_win32 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(win_contract_win32 PRIVATE ZELVIO_CONTRACT_DRIVER="contract/win32_driver.h")
target_link_libraries(win_contract_win32 PRIVATE zelvio_shell_win32 zelvio_shell zelvio_test_common gmock
  gtest_main)
zelvio_seam(win_contract_win32 PRIVATE)
if(TARGET webview2_stand_in)
  add_dependencies(win_contract_win32 webview2_stand_in)
endif()
if(ZELVIO_WIN32_WEB_VIEW AND TARGET webview2_stand_in)
  # The driver raises the engine's events (a download) through the stand-in's own calls.
  target_compile_definitions(win_contract_win32 PRIVATE ZELVIO_CONTRACT_STAND_IN=1)
  target_link_libraries(win_contract_win32 PRIVATE webview2_stand_in)
endif()
# The clean-up case runs in a process of its own: run after NothingIsServedOnceTheLoopHasStopped
# in the same process, its sleeping task was seen under Wine to miss the stop (open; see
# docs/WINDOWS.md).
set(ZELVIO_WIN32_CONTRACT_APART "*CleanupBeforeExitStopsAndJoinsTheTasks*")
set(ZELVIO_WIN32_CONTRACT_LEFT_OUT "${ZELVIO_WIN32_CONTRACT_APART}")
if(ZELVIO_WIN32_CONTRACT_SKIPPED)
  string(PREPEND ZELVIO_WIN32_CONTRACT_LEFT_OUT "${ZELVIO_WIN32_CONTRACT_SKIPPED}:")
endif()
add_test(NAME win_contract_win32
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/run-x11.sh
          bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_x11.sh ${CMAKE_BINARY_DIR}
          $<TARGET_FILE:win_contract_win32>
          --gtest_filter=-${ZELVIO_WIN32_CONTRACT_LEFT_OUT})
add_test(NAME win_contract_win32_cleanup
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/run-x11.sh
          bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_x11.sh ${CMAKE_BINARY_DIR}
          $<TARGET_FILE:win_contract_win32> --gtest_filter=${ZELVIO_WIN32_CONTRACT_APART})
set_tests_properties(win_contract_win32 win_contract_win32_cleanup PROPERTIES
  LABELS "windows;contract" TIMEOUT 300 RUN_SERIAL TRUE)
# The tray's cases need a status area on the display.
set_tests_properties(win_contract_win32 PROPERTIES ENVIRONMENT "ZELVIO_WINE_PANEL=1")
