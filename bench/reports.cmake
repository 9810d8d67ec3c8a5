# The reports tab: the reports' times on a large library, and whether the
# window stays alive while the counting reports run.
add_executable(lesarie-bench-reports ${CMAKE_CURRENT_SOURCE_DIR}/BenchReports.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SilentMessages.h ${CMAKE_CURRENT_SOURCE_DIR}/SilentShell.h)
target_link_libraries(lesarie-bench-reports PRIVATE LesarieBenchSupport LesarieReports)
target_compile_definitions(lesarie-bench-reports PRIVATE LESARIE_DATA_DIR="${LESARIE_DATA_DIR}")
set_target_properties(lesarie-bench-reports PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
