# The backup of a library file and its restore.
add_executable(lesarie-bench-backup ${CMAKE_CURRENT_SOURCE_DIR}/BenchBackup.cpp)
target_link_libraries(lesarie-bench-backup PRIVATE LesarieBenchSupport LesarieMaintenance)
set_target_properties(lesarie-bench-backup PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
