# brivon_smoke.exe, for a first run by hand on a real Windows machine: the Windows layers against
# the machine's own monitors, WMI, toasts and WebView2 runtime. Never run by CTest (Wine has
# none of these); its sources live below program/ so that no test executable is made of them.
if(WIN32)
  file(GLOB _smoke_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/smoke/program/*.cpp")
  add_executable(brivon_smoke ${_smoke_sources})
  target_link_libraries(brivon_smoke PRIVATE brivon::core brivon_flags)
endif()
