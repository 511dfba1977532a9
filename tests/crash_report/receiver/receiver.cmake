# The tests' loopback receiver, shared by the HTTPS, crash-report and telemetry test areas.
include_guard(GLOBAL)
if(CMAKE_CROSSCOMPILING)
  # Plain HTTP over Winsock: Debian has no MinGW build of an HTTP server library or of OpenSSL.
  add_library(brivon_test_receiver STATIC "${CMAKE_CURRENT_LIST_DIR}/receiver_winsock.cpp")
  target_link_libraries(brivon_test_receiver PUBLIC brivon::core PRIVATE ws2_32 brivon_flags)
  # TLS comes from tls_relay, a Linux program that the Windows tests start through Wine: built
  # here with the machine's own compiler and OpenSSL.
  find_program(BRIVON_HOST_CXX NAMES c++ g++)
  find_path(BRIVON_HOST_OPENSSL_INCLUDE openssl/ssl.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(BRIVON_HOST_CXX AND BRIVON_HOST_OPENSSL_INCLUDE)
    set(_relay "${CMAKE_BINARY_DIR}/tests/tls_relay")
    add_custom_command(OUTPUT "${_relay}"
      COMMAND "${BRIVON_HOST_CXX}" -std=c++20 -O1 -Wall -o "${_relay}" "${CMAKE_CURRENT_LIST_DIR}/tls_relay.cpp" -lssl -lcrypto
      DEPENDS "${CMAKE_CURRENT_LIST_DIR}/tls_relay.cpp"
      COMMENT "Building the tests' TLS relay for the machine itself")
    add_custom_target(brivon_tls_relay DEPENDS "${_relay}")
    add_dependencies(brivon_test_receiver brivon_tls_relay)
    # The case through the system store: its CA is trusted in the throw-away Wine prefix by a set-up
    # that the tests needing it require (fixture brivon_trusted_ca).
    set(_trusted "${CMAKE_BINARY_DIR}/tests/trusted-tls")
    add_executable(brivon_trust_test_ca "${CMAKE_CURRENT_LIST_DIR}/trust_test_ca.cpp")
    target_link_libraries(brivon_trust_test_ca PRIVATE crypt32 brivon_flags)
    target_compile_definitions(brivon_test_receiver PRIVATE BRIVON_TLS_RELAY="${_relay}"
                                                            BRIVON_TRUSTED_TLS="${_trusted}")
    target_link_libraries(brivon_test_receiver PRIVATE crypt32)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      add_test(NAME brivon_trusted_test_ca
        COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/trusted_ca.sh" "${_relay}" ${CMAKE_CROSSCOMPILING_EMULATOR}
                "$<TARGET_FILE:brivon_trust_test_ca>" "${_trusted}")
      set_tests_properties(brivon_trusted_test_ca PROPERTIES FIXTURES_SETUP brivon_trusted_ca)
    endif()
  else()
    message(STATUS "No host C++ compiler with OpenSSL: the Windows tests' TLS cases will skip")
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BRIVON_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(brivon_test_receiver STATIC "${CMAKE_CURRENT_LIST_DIR}/receiver.cpp")
  target_link_libraries(brivon_test_receiver PUBLIC brivon::core PRIVATE PkgConfig::BRIVON_HTTPLIB brivon_flags)
endif()
target_include_directories(brivon_test_receiver PUBLIC "${PROJECT_SOURCE_DIR}")
