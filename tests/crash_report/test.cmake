include("${CMAKE_CURRENT_SOURCE_DIR}/crash_report/receiver/receiver.cmake")
set(BRIVON_TEST_LIBRARIES brivon_test_receiver)
# A program of its own, started by the crash-capture tests, so that the crash happens in a child.
add_executable(brivon_crash_child "${CMAKE_CURRENT_SOURCE_DIR}/crash_report/crash_child/crash_child.cpp")
target_link_libraries(brivon_crash_child PRIVATE brivon::platform brivon_flags)
# Without a console, as the program is: the C runtime's boxes would show in such a program.
set_target_properties(brivon_crash_child PROPERTIES WIN32_EXECUTABLE ON)
