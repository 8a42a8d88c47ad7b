# zelvio-drive.exe: the GUI-subsystem program with a wide entry point (-municode), linked with
# the Windows backend, with its resources (icon, application manifest, version record) made
# from the product's values.
enable_language(RC)
set(ZELVIO_RC_PRODUCT "Zelvio Drive")
set(ZELVIO_RC_COMPANY "The Zelvio Drive developers")
set(ZELVIO_RC_ICON ${CMAKE_SOURCE_DIR}/app/icons/icon.ico)
set(ZELVIO_RC_MANIFEST ${CMAKE_BINARY_DIR}/generated/zelvio-drive.manifest)
set(ZELVIO_RC_VERSION_DOTS
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(ZELVIO_RC_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
configure_file(${CMAKE_SOURCE_DIR}/app/windows/zelvio-drive.manifest ${ZELVIO_RC_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/app/windows/zelvio-drive.rc.in
               ${CMAKE_BINARY_DIR}/generated/zelvio-drive.rc @ONLY)
set_property(SOURCE ${CMAKE_BINARY_DIR}/generated/zelvio-drive.rc APPEND PROPERTY
             OBJECT_DEPENDS ${ZELVIO_RC_MANIFEST} ${ZELVIO_RC_ICON})

add_executable(zelvio-drive WIN32 app/main.cpp ${CMAKE_BINARY_DIR}/generated/zelvio-drive.rc)
target_include_directories(zelvio-drive PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zelvio-drive PRIVATE zelvio_app zelvio_shell_win32)
target_link_options(zelvio-drive PRIVATE -municode)
