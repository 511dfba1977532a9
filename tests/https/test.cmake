include("${CMAKE_CURRENT_SOURCE_DIR}/crash_report/receiver/receiver.cmake")
set(BRIVON_TEST_LIBRARIES brivon_test_receiver)
if(NOT CMAKE_CROSSCOMPILING)
  # curl_options_test.cpp stands between the HTTPS client and libcurl's curl_easy_setopt.
  list(APPEND BRIVON_TEST_LIBRARIES "-Wl,--wrap=curl_easy_setopt")
endif()
