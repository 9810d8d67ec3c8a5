# The books tab on a large library: search keystrokes, column sorting, saving.
add_executable(lesarie-bench-catalogue BenchCatalogue.cpp SilentMessages.h SilentShell.h)
target_link_libraries(lesarie-bench-catalogue PRIVATE LesarieBenchSupport LesarieCatalogue Qt6::Test SQLite::SQLite3)
set_target_properties(lesarie-bench-catalogue PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
