# lesarie-bench-year: the annual statistics and the data protection runs on a
# large library.
add_executable(lesarie-bench-year ${CMAKE_CURRENT_SOURCE_DIR}/BenchYear.cpp)
target_link_libraries(lesarie-bench-year PRIVATE LesarieBenchSupport LesarieReports
  LesarieBorrowers)
set_target_properties(lesarie-bench-year PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
