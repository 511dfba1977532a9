# The tests' loopback receiver, shared by the HTTPS, crash-report and telemetry test areas.
include_guard(GLOBAL)
if(CMAKE_CROSSCOMPILING)
  # Plain HTTP over Winsock: Debian has no MinGW build of an HTTP server library or of OpenSSL.
  add_library(brivon_test_receiver STATIC "${CMAKE_CURRENT_LIST_DIR}/receiver_winsock.cpp")
  target_link_libraries(brivon_test_receiver PUBLIC brivon::core PRIVATE ws2_32 brivon_flags)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BRIVON_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(brivon_test_receiver STATIC "${CMAKE_CURRENT_LIST_DIR}/receiver.cpp")
  target_link_libraries(brivon_test_receiver PUBLIC brivon::core PRIVATE PkgConfig::BRIVON_HTTPLIB brivon_flags)
endif()
target_include_directories(brivon_test_receiver PUBLIC "${PROJECT_SOURCE_DIR}")
