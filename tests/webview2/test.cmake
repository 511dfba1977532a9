# Windows only: the WebView2 adapter on an in-process fake engine, and the runtime lookup against
# registry keys of the test's own. Cross-built, they run under the emulator (Wine) where there is
# one; the sources live in win32/ so that the generic area rule leaves this area alone.
if(WIN32)
  file(GLOB _webview2_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/webview2/win32/*_test.cpp")
  add_library(brivon_webview2_fake STATIC "${CMAKE_CURRENT_SOURCE_DIR}/webview2/win32/fake_engine.cpp")
  target_link_libraries(brivon_webview2_fake PUBLIC brivon::platform PRIVATE brivon_flags)

  add_executable(brivon_webview2_tests ${_webview2_tests})
  target_link_libraries(brivon_webview2_tests PRIVATE brivon_webview2_fake brivon_test_support GTest::gmock
                        GTest::gtest GTest::gtest_main brivon_flags)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # The pages' parent windows need a display: an X server of the test's own.
    add_test(NAME brivon_webview2_tests
             COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/common/with_xvfb.sh" ${CMAKE_CROSSCOMPILING_EMULATOR}
                     $<TARGET_FILE:brivon_webview2_tests>)
    set_tests_properties(brivon_webview2_tests PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endif()
endif()
