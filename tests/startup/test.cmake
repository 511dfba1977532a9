# The start-up tests reach a loopback receiver through the real reporting client.
include("${CMAKE_CURRENT_SOURCE_DIR}/crash_report/receiver/receiver.cmake")
set(BRIVON_TEST_LIBRARIES brivon_test_receiver)
