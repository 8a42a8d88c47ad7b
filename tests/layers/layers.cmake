# The layers as the build keeps them: each case preprocesses a file that includes one header with
# exactly the include path a library is compiled with, and expects the header to be found (its
# own layer, a lower one) or not (a higher layer, the other backend). The found cases show that a
# missing header means a hidden one, not a broken check. Preprocessing only: the whole table takes
# seconds.
set(ZELVIO_LAYER_CASES
  # library             header                     seen
  "zelvio_base          base/result.h              yes"
  "zelvio_base          shell/shell.h              no"
  "zelvio_base          tray_base/settings.h       no"
  "zelvio_shell         base/result.h              yes"
  "zelvio_shell         shell/shell.h              yes"
  "zelvio_shell         tray_base/settings.h       no"
  "zelvio_shell         shell/fake/fake_shell.h    no"
  "zelvio_shell_fake    shell/fake/fake_shell.h    yes"
  "zelvio_shell_fake    shell/shell.h              yes"
  "zelvio_shell_fake    tray_base/settings.h       no"
  "zelvio_tray_base     tray_base/settings.h       yes"
  "zelvio_tray_base     shell/shell.h              yes"
  "zelvio_tray_base     webapp_base/run.h          no"
  "zelvio_tray_base     shell/fake/fake_shell.h    no"
  "zelvio_tray_base     shell/seam/seam.h          no"
  "zelvio_webapp_base   webapp_base/run.h          yes"
  "zelvio_webapp_base   tray_base/settings.h       yes"
  "zelvio_webapp_base   app/product.h              no"
  "zelvio_webapp_base   shell/seam/backend_rules.h no"
  "zelvio_app           app/product.h              yes"
  "zelvio_app           webapp_base/run.h          yes"
  "zelvio_app           shell/fake/fake_shell.h    no"
  "zelvio_app           shell/seam/builder_core.h  no"
)
set(_layer_libs zelvio_base zelvio_shell zelvio_shell_fake zelvio_tray_base zelvio_webapp_base zelvio_app)
if(ZELVIO_BUILD_DESKTOP)
  list(APPEND ZELVIO_LAYER_CASES
    "zelvio_shell         shell/gtk/glib_ptr.h       no"
    "zelvio_shell_fake    shell/gtk/glib_ptr.h       no"
    "zelvio_shell_gtk     shell/gtk/glib_ptr.h       yes"
    "zelvio_shell_gtk     shell/shell.h              yes"
    "zelvio_shell_gtk     shell/seam/seam.h          yes"
    "zelvio_shell_gtk     shell/fake/fake_shell.h    no"
    "zelvio_shell_gtk     tray_base/settings.h       no"
    "zelvio_tray_base     shell/gtk/glib_ptr.h       no"
    "zelvio_app           shell/gtk/glib_ptr.h       no")
  list(APPEND _layer_libs zelvio_shell_gtk)
endif()

# Each library's include path as its compile sees it (its own folders and, through its links,
# those of the libraries below it), written out when the build files are generated.
set(_content "set(ZELVIO_LAYER_CASES \"${ZELVIO_LAYER_CASES}\")\n")
foreach(lib ${_layer_libs})
  string(APPEND _content "set(dirs_${lib} \"$<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>\")\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tests/layers/cases.cmake CONTENT "${_content}")

string(REPLACE ";" "," _implicit "${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}")
add_test(NAME layers_include_paths
  COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DWORK_DIR=${CMAKE_BINARY_DIR}/tests/layers
          -DCASES=${CMAKE_BINARY_DIR}/tests/layers/cases.cmake
          "-DIMPLICIT=${_implicit}"
          -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)
set_tests_properties(layers_include_paths PROPERTIES LABELS unit TIMEOUT 120)
