# The installers end to end under Wine (tests/windows/installers_test.sh): the setup program
# and the Windows Installer package made by packaging/windows/make_packages.py around a
# stand-in program (two builds of it, as the running and the offered version), and the real
# updater code handing over to them (update_driver).
foreach(_version 2.0.6 2.0.7)
  string(REPLACE "." "_" _suffix ${_version})
  add_executable(stand_in_program_${_suffix} ${CMAKE_SOURCE_DIR}/tests/windows/stand_in_program.cpp)
  target_compile_definitions(stand_in_program_${_suffix} PRIVATE STAND_IN_VERSION="${_version}")
  target_link_options(stand_in_program_${_suffix} PRIVATE -municode -mwindows)
endforeach()

add_executable(update_driver ${CMAKE_SOURCE_DIR}/tests/windows/update_driver.cpp)
target_link_libraries(update_driver PRIVATE zelvio_tray_base zelvio_shell_fake zelvio_shell)
# As for update_handoff_test: GCC 12 for mingw warns falsely inside the standard library's
# inlined string and vector copies.
target_compile_options(update_driver PRIVATE -Wno-maybe-uninitialized -Wno-array-bounds
  -Wno-stringop-overread)

# With the real program too, once the build has one.
set(_program)
if(TARGET zelvio-drive)
  set(_program $<TARGET_FILE:zelvio-drive> ${PROJECT_VERSION})
endif()
add_test(NAME win_installers_test
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/installers_test.sh ${CMAKE_BINARY_DIR}
    $<TARGET_FILE:stand_in_program_2_0_6> $<TARGET_FILE:stand_in_program_2_0_7>
    $<TARGET_FILE:update_driver> ${_program})
set_tests_properties(win_installers_test PROPERTIES LABELS "windows;installers" TIMEOUT 900)
