# The whole check runs against the shared loopback HTTPS receiver with a certificate authority of
# its own (in the Windows build, through the receiver's TLS relay under Wine).
include("${CMAKE_CURRENT_SOURCE_DIR}/crash_report/receiver/receiver.cmake")
set(BRIVON_TEST_LIBRARIES brivon_test_receiver)
