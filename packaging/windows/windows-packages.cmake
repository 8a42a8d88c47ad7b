# The Windows packages (included by the top-level list in the Windows cross build): the setup
# program (makensis) and the Windows Installer package (wixl), made by
# packaging/windows/make_packages.py from the program, the web view's loader DLL when the build
# put one beside it, and the libraries' licences (build/windows/licenses). Target
# windows_packages, not part of the default build; scripts/package-windows.sh builds it.
set(ZELVIO_WINDOWS_PACKAGES_DIR ${CMAKE_BINARY_DIR}/packages)
if(TARGET zelvio-drive)
  add_custom_target(windows_packages
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/make_packages.py
      --program $<TARGET_FILE:zelvio-drive>
      --dll-if-present $<TARGET_FILE_DIR:zelvio-drive>/WebView2Loader.dll
      --licenses ${CMAKE_BINARY_DIR}/licenses
      --version ${PROJECT_VERSION} --out ${ZELVIO_WINDOWS_PACKAGES_DIR}
    DEPENDS zelvio-drive
    COMMENT "Making the Windows setup program and Windows Installer package"
    VERBATIM)
endif()

if(ZELVIO_BUILD_TESTS)
  include(${CMAKE_SOURCE_DIR}/tests/windows/installers.cmake)
endif()
