# The lending desks: bookings and book-number searches on a large library.
add_executable(lesarie-bench-circulation ${CMAKE_CURRENT_SOURCE_DIR}/BenchCirculation.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SilentMessages.h ${CMAKE_CURRENT_SOURCE_DIR}/SilentShell.h)
target_link_libraries(lesarie-bench-circulation PRIVATE LesarieBenchSupport LesarieCirculation)
target_compile_definitions(lesarie-bench-circulation PRIVATE LESARIE_DATA_DIR="${LESARIE_DATA_DIR}")
set_target_properties(lesarie-bench-circulation PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
