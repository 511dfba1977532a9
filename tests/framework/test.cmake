# Linux: the tests of the GTK framework's own parts, the end-to-end program and its run
# under Xvfb (run_e2e.sh starts its own X server, tray host and session bus; it is skipped only
# where Xvfb is missing). The quit test starts an X server of its own for its program.
include("${CMAKE_CURRENT_SOURCE_DIR}/crash_report/receiver/receiver.cmake")
if(NOT WIN32)
  file(GLOB _framework_linux_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/framework/linux/*_test.cpp")
  add_executable(brivon_framework_linux_tests ${_framework_linux_tests})
  # The quit test's receiver and its program, which runs the program's reporting state.
  target_link_libraries(brivon_framework_linux_tests PRIVATE brivon::platform brivon_test_receiver GTest::gmock
                        GTest::gtest GTest::gtest_main brivon_flags)
  add_executable(brivon_framework_linux_quit_app "${CMAKE_CURRENT_SOURCE_DIR}/framework/linux/quit_app.cpp")
  target_link_libraries(brivon_framework_linux_quit_app PRIVATE brivon::core brivon_flags)
  target_compile_definitions(brivon_framework_linux_tests PRIVATE
                             BRIVON_QUIT_APP="$<TARGET_FILE:brivon_framework_linux_quit_app>")
  add_dependencies(brivon_framework_linux_tests brivon_framework_linux_quit_app)
  include(GoogleTest)
  gtest_discover_tests(brivon_framework_linux_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/framework/linux/lsan.supp")

  add_executable(brivon_framework_e2e_app "${CMAKE_CURRENT_SOURCE_DIR}/framework/linux/e2e_app.cpp")
  target_link_libraries(brivon_framework_e2e_app PRIVATE brivon::platform brivon_flags)
  add_test(NAME framework_e2e
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/framework/linux/run_e2e.sh" "$<TARGET_FILE:brivon_framework_e2e_app>"
                   "${PROJECT_SOURCE_DIR}/artifacts/screenshots")
  set_tests_properties(framework_e2e PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240)
endif()

# Windows only: the tests of the Win32 host, run under Wine. Window-creating tests need an X
# server of their own (with_xvfb.sh); add_test applies the emulator only to a target command, so
# it is named here. The single-instance test starts brivon_framework_win32_instance_app, which is
# built beside it.
if(WIN32)
  file(GLOB _framework_win32_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/framework/win32/*_test.cpp")
  add_executable(brivon_framework_win32_tests ${_framework_win32_tests})
  # brivon::core: the program's window definitions and its shell, on the real host.
  target_link_libraries(brivon_framework_win32_tests PRIVATE brivon::core brivon::platform brivon_test_support
                        GTest::gmock GTest::gtest GTest::gtest_main brivon_flags)
  # A DLL outside the tests' folder, for the start's DLL search, and brivon.exe, whose manifest is
  # read: both named relative to the tests' folder.
  add_dependencies(brivon_framework_win32_tests brivon_test_runtime_dependency)
  target_compile_definitions(brivon_framework_win32_tests PRIVATE
    BRIVON_PROBE_DLL=L"$<PATH:RELATIVE_PATH,$<TARGET_FILE:brivon_test_runtime_dependency>,$<TARGET_FILE_DIR:brivon_framework_win32_tests>>")
  if(TARGET brivon)
    add_dependencies(brivon_framework_win32_tests brivon)
    target_compile_definitions(brivon_framework_win32_tests PRIVATE
      BRIVON_EXE=L"$<PATH:RELATIVE_PATH,$<TARGET_FILE:brivon>,$<TARGET_FILE_DIR:brivon_framework_win32_tests>>")
  endif()
  add_executable(brivon_framework_win32_instance_app "${CMAKE_CURRENT_SOURCE_DIR}/framework/win32/instance_app.cpp")
  target_link_libraries(brivon_framework_win32_instance_app PRIVATE brivon::platform brivon_flags)
  add_dependencies(brivon_framework_win32_tests brivon_framework_win32_instance_app)
  # The program's icon group and default icon pixels (rendered for brivon_core) for the icon tests.
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/framework/win32/icon.rc.in" "${CMAKE_CURRENT_BINARY_DIR}/framework_win32_icon.rc"
                 @ONLY)
  set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/framework_win32_icon.rc" PROPERTIES
    OBJECT_DEPENDS "${BRIVON_ICONS_DIR}/icon.ico;${BRIVON_ICONS_DIR}/icon-32.rgba")
  target_sources(brivon_framework_win32_tests PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/framework_win32_icon.rc")
  add_dependencies(brivon_framework_win32_tests brivon_core)
  # The quit test's program, beside the tests as well.
  add_executable(brivon_framework_win32_quit_app "${CMAKE_CURRENT_SOURCE_DIR}/framework/win32/quit_app.cpp")
  target_link_libraries(brivon_framework_win32_quit_app PRIVATE brivon::core brivon_flags)
  target_link_libraries(brivon_framework_win32_tests PRIVATE brivon_test_receiver)
  # A DLL whose detach code deadlocks an ExitProcess, which the quit test's program loads.
  add_library(brivon_framework_win32_detach_lock SHARED "${CMAKE_CURRENT_SOURCE_DIR}/framework/win32/detach_lock.cpp")
  set_target_properties(brivon_framework_win32_detach_lock PROPERTIES PREFIX "")
  target_link_libraries(brivon_framework_win32_detach_lock PRIVATE brivon_flags)
  target_link_options(brivon_framework_win32_detach_lock PRIVATE -static -static-libgcc -static-libstdc++)
  add_dependencies(brivon_framework_win32_tests brivon_framework_win32_detach_lock)
  add_dependencies(brivon_framework_win32_tests brivon_framework_win32_quit_app)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME brivon_framework_win32_tests
             COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/common/with_xvfb.sh" ${CMAKE_CROSSCOMPILING_EMULATOR}
                     "$<TARGET_FILE:brivon_framework_win32_tests>")
    set_tests_properties(brivon_framework_win32_tests PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endif()
endif()
