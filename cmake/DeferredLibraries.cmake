# kelmar_deferred_stubs(OUTPUT.S ARCHIVES files... LIBRARIES files... [DEPENDS targets...])
# writes the stubs of the functions that the ARCHIVES (archives or object files) call in
# the LIBRARIES, which are then loaded on the first call of one of them
# (cmake/deferred_libraries.py, platform/deferred/libraries.cpp).
function(kelmar_deferred_stubs output)
  cmake_parse_arguments(D "" "" "ARCHIVES;LIBRARIES;DEPENDS" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_filename_component(_stem ${output} NAME_WE)
  set(_list ${CMAKE_CURRENT_BINARY_DIR}/${_stem}_archives.txt)
  file(GENERATE OUTPUT ${_list} CONTENT "${D_ARCHIVES}")
  add_custom_command(OUTPUT ${output}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/deferred_libraries.py ${output} ${_list} ${D_LIBRARIES}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/deferred_libraries.py ${D_DEPENDS}
    COMMENT "Stubs of the functions of the libraries loaded on first use")
endfunction()
