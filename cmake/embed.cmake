# zelvio_embed(<output.cpp> <function> <files...>)
# Generates a C++ file that holds each file's bytes and a lookup function
#   std::string_view <function>(std::string_view file_name)
# returning the contents by base name (empty when unknown).
function(zelvio_embed output function)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DFUNCTION=${function} "-DFILES=${ARGN}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding ${function}"
    VERBATIM)
endfunction()
