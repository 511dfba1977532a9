# Windows only: the WebView2 adapter on an in-process fake engine, the runtime lookup against
# registry keys of the test's own, and the whole program on the fake engine (e2e_app). Cross-built, they run under the emulator (Wine) where there is
# one; the sources live in win32/ so that the generic area rule leaves this area alone.
if(WIN32)
  file(GLOB _webview2_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/webview2/win32/*_test.cpp")
  add_library(brivon_webview2_fake STATIC "${CMAKE_CURRENT_SOURCE_DIR}/webview2/win32/fake_engine.cpp")
  target_link_libraries(brivon_webview2_fake PUBLIC brivon::platform PRIVATE brivon_flags)

  add_executable(brivon_webview2_tests ${_webview2_tests})
  target_link_libraries(brivon_webview2_tests PRIVATE brivon_webview2_fake brivon_test_support GTest::gmock
                        GTest::gtest GTest::gtest_main brivon_flags)
  # The whole program on the fake engine, built as brivon.exe is (resources included).
  add_executable(brivon_webview2_e2e_app WIN32 "${CMAKE_CURRENT_SOURCE_DIR}/webview2/win32/e2e_app.cpp")
  target_link_libraries(brivon_webview2_e2e_app PRIVATE brivon_webview2_fake brivon::core brivon_flags)
  if(TARGET brivon_resources)
    target_link_libraries(brivon_webview2_e2e_app PRIVATE brivon_resources)
  endif()

  # Stand-ins for the runtime's DLL, beside the tests that load them: one that makes an
  # environment, one like it that imports a DLL by name, one whose export refuses at once, one
  # without the export.
  foreach(_form good imports refuses no_export)
    add_library(brivon_test_runtime_${_form} SHARED "${CMAKE_CURRENT_SOURCE_DIR}/webview2/win32/test_runtime_dll.cpp")
    target_include_directories(brivon_test_runtime_${_form} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(brivon_test_runtime_${_form} PRIVATE brivon_fmt brivon_flags)
    target_link_options(brivon_test_runtime_${_form} PRIVATE -static -static-libgcc -static-libstdc++)
    set_target_properties(brivon_test_runtime_${_form} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY
                                                                          "${CMAKE_CURRENT_BINARY_DIR}")
    add_dependencies(brivon_webview2_tests brivon_test_runtime_${_form})
  endforeach()
  # The DLL the "imports" form needs, in a folder of its own: not beside the tests, whose folder
  # is one that every load searches.
  add_library(brivon_test_runtime_dependency SHARED "${CMAKE_CURRENT_SOURCE_DIR}/webview2/win32/test_runtime_dependency.c")
  target_link_options(brivon_test_runtime_dependency PRIVATE -static -static-libgcc)
  set_target_properties(brivon_test_runtime_dependency PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY
                                                                   "${CMAKE_CURRENT_BINARY_DIR}/runtime_dependency")
  target_link_libraries(brivon_test_runtime_imports PRIVATE brivon_test_runtime_dependency)
  target_compile_definitions(brivon_test_runtime_imports PRIVATE BRIVON_TEST_RUNTIME_IMPORTS)
  target_compile_definitions(brivon_test_runtime_refuses PRIVATE BRIVON_TEST_RUNTIME_REFUSES)
  target_compile_definitions(brivon_test_runtime_no_export PRIVATE BRIVON_TEST_RUNTIME_NO_EXPORT)
  set_target_properties(brivon_webview2_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

  add_executable(brivon_memory_probe "${CMAKE_CURRENT_SOURCE_DIR}/webview2/win32/memory_probe.cpp")
  target_link_options(brivon_memory_probe PRIVATE -municode)
  target_link_libraries(brivon_memory_probe PRIVATE psapi brivon_flags)

  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # brivon.exe without a runtime, and the program on the fake engine, under Xvfb and trayer.
    if(TARGET brivon)
      add_test(NAME brivon_webview2_e2e
               COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/webview2/run_e2e.sh" ${CMAKE_CROSSCOMPILING_EMULATOR}
                       $<TARGET_FILE:brivon> $<TARGET_FILE:brivon_webview2_e2e_app>
                       $<TARGET_FILE:brivon_memory_probe>)
      set_tests_properties(brivon_webview2_e2e PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
    endif()
    # The pages' parent windows need a display: an X server of the test's own.
    add_test(NAME brivon_webview2_tests
             COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/common/with_xvfb.sh" ${CMAKE_CROSSCOMPILING_EMULATOR}
                     $<TARGET_FILE:brivon_webview2_tests>)
    set_tests_properties(brivon_webview2_tests PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endif()
endif()
