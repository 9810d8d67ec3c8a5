# Labels: 2,000 book labels into a PDF file.
add_executable(lesarie-bench-labels ${CMAKE_CURRENT_SOURCE_DIR}/BenchLabels.cpp)
target_link_libraries(lesarie-bench-labels PRIVATE LesarieBenchSupport LesarieLabels)
set_target_properties(lesarie-bench-labels PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
