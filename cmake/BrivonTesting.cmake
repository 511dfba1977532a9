include_guard(GLOBAL)
# brivon_add_test_area(<area>): every *.cpp file in tests/<area>/ becomes one test executable,
# brivon_<area>_tests, linked against the program's library, GoogleTest and GoogleMock, and the
# shared test helpers. Extra libraries can follow LIBRARIES.
function(brivon_add_test_area area)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp")
  if(NOT _sources)
    return()
  endif()
  set(_target brivon_${area}_tests)
  add_executable(${_target} ${_sources})
  target_link_libraries(${_target} PRIVATE brivon::core brivon_test_support GTest::gmock GTest::gtest GTest::gtest_main brivon_flags ${ARG_LIBRARIES})
  if(CMAKE_CROSSCOMPILING)
    # Cross-built tests run under the emulator the toolchain file found (Wine), one CTest test per
    # executable: every case of it runs in one Wine process, since starting one costs a second or
    # so. Without Wine nothing is registered, and the windows test preset fails for having no test.
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      add_test(NAME ${_target} COMMAND ${_target})
      set_tests_properties(${_target} PROPERTIES ENVIRONMENT "BRIVON_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
    endif()
  else()
    include(GoogleTest)
    gtest_discover_tests(${_target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "BRIVON_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
  endif()
endfunction()
