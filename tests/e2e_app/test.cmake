# Linux only: the real program under Xvfb, on a bare X server with a tray host and on a desktop with
# a window manager and a tray panel (run_e2e.sh; skipped where Xvfb, trayer, xdotool, xprop, openbox
# or tint2 is missing). `run_e2e.sh <brivon> --measure` prints the start-up times.
if(NOT WIN32 AND TARGET brivon)
  add_test(NAME brivon_e2e COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/e2e_app/run_e2e.sh" "$<TARGET_FILE:brivon>")
  set_tests_properties(brivon_e2e PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240)
endif()
