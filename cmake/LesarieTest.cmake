# lesarie_add_test(<name> [POSTGRESQL] SOURCES <files...> LIBS <targets...>)
# One Qt Test executable, registered with ctest and run on the offscreen
# platform so the suite passes on a machine without a display.
# POSTGRESQL registers it a second time, as <name>-postgresql, with its
# libraries on the PostgreSQL server of the test run (scripts/pg-server.sh,
# found through libpq's PGHOST/PGPORT/PGUSER/PGPASSFILE); without such a
# server that run is skipped.
function(lesarie_add_test name)
  cmake_parse_arguments(ARG "POSTGRESQL" "" "SOURCES;LIBS" ${ARGN})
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
  if(ARG_POSTGRESQL)
    add_test(NAME ${name}-postgresql
      COMMAND ${CMAKE_SOURCE_DIR}/tests/on-postgresql.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name}-postgresql PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LESARIE_TEST_BACKEND=postgresql"
      SKIP_RETURN_CODE 77
      TIMEOUT 600)
  endif()
endfunction()
