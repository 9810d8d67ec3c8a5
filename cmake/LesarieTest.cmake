# lesarie_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One Qt Test executable, registered with ctest and run on the offscreen
# platform so the suite passes on a machine without a display.
function(lesarie_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    LESARIE_DATA_DIR="${LESARIE_DATA_DIR}"
    LESARIE_BIN_DIR="${LESARIE_BIN_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
    TIMEOUT 600)
endfunction()
