# The MAB import: a generator of large MAB2 and MARC21-XML files and the
# benchmark that imports such a file through the real dialog.
add_executable(lesarie-generate-mab GenerateMabFiles.cpp)
target_link_libraries(lesarie-generate-mab PRIVATE Qt6::Core)

add_executable(lesarie-bench-mab BenchMabImport.cpp SilentMessages.h SilentShell.h)
target_link_libraries(lesarie-bench-mab PRIVATE LesarieBenchSupport LesarieCatalogue Qt6::Test)
target_compile_definitions(lesarie-bench-mab PRIVATE LESARIE_DATA_DIR="${LESARIE_DATA_DIR}")

set_target_properties(lesarie-generate-mab lesarie-bench-mab PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
