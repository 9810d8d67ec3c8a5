# lesarie-bench-borrowers: search keystrokes and saves on the tab "Personen".
add_executable(lesarie-bench-borrowers
  ${CMAKE_CURRENT_SOURCE_DIR}/BenchBorrowers.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SilentMessages.h
  ${CMAKE_CURRENT_SOURCE_DIR}/SilentShell.h)
target_link_libraries(lesarie-bench-borrowers PRIVATE LesarieBenchSupport LesarieBorrowers)
target_compile_definitions(lesarie-bench-borrowers PRIVATE LESARIE_DATA_DIR="${LESARIE_DATA_DIR}")
set_target_properties(lesarie-bench-borrowers PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
