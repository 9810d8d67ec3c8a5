# Reminders: the letters of 3,000 overdue loans into a PDF file.
add_executable(lesarie-bench-reminders ${CMAKE_CURRENT_SOURCE_DIR}/BenchReminders.cpp)
target_link_libraries(lesarie-bench-reminders PRIVATE LesarieBenchSupport LesarieReminders)
set_target_properties(lesarie-bench-reminders PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
