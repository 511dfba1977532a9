include("${CMAKE_CURRENT_SOURCE_DIR}/crash_report/receiver/receiver.cmake")
set(BRIVON_TEST_LIBRARIES brivon_test_receiver)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  # The case through the system store needs the test CA trusted in the Wine prefix first.
  cmake_language(DEFER CALL set_tests_properties brivon_https_tests PROPERTIES FIXTURES_REQUIRED brivon_trusted_ca)
elseif(NOT CMAKE_CROSSCOMPILING)
  # curl_options_test.cpp stands between the HTTPS client and libcurl's curl_easy_setopt.
  list(APPEND BRIVON_TEST_LIBRARIES "-Wl,--wrap=curl_easy_setopt")
endif()
