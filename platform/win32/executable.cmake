# The program's main thread reserves 1 MiB of stack, the usual size of a Windows executable
# (MinGW's linker would reserve 2 MiB). Only the main thread's: the start-up thread asks for its
# own 8 MiB. The program's executable (and its twin on the fake web-view engine) is defined after
# this folder is read, so the flag is added at the end of the project, together with the tests
# of what the linker wrote into brivon.exe.
function(brivon_set_executable_stack)
  foreach(_target IN ITEMS brivon brivon_webview2_e2e_app)
    if(TARGET ${_target})
      target_link_options(${_target} PRIVATE "-Wl,--stack,1048576")
    endif()
  endforeach()
  # The reserve written into brivon.exe's header.
  if(BRIVON_BUILD_TESTS AND TARGET brivon AND CMAKE_OBJDUMP)
    add_test(NAME brivon_main_thread_stack COMMAND "${CMAKE_OBJDUMP}" -p "$<TARGET_FILE:brivon>")
    set_tests_properties(brivon_main_thread_stack PROPERTIES
      PASS_REGULAR_EXPRESSION "SizeOfStackReserve[ \t]+0*100000\n")
    # The start's two calls (platform/win32/process_start.cpp) are imported by brivon.exe only
    # when its main reaches them: the linker leaves an object that nothing refers to out.
    foreach(_call IN ITEMS SetDefaultDllDirectories SetCurrentProcessExplicitAppUserModelID)
      add_test(NAME brivon_imports_${_call} COMMAND "${CMAKE_OBJDUMP}" -p "$<TARGET_FILE:brivon>")
      set_tests_properties(brivon_imports_${_call} PROPERTIES PASS_REGULAR_EXPRESSION "[ \t]${_call}\n")
    endforeach()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL brivon_set_executable_stack)
