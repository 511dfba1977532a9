# The Win32 application host: windows, message loop and menus (user32, gdi32), the frame and
# shadow of windows without decorations (dwmapi), the Run key and the user's SID (advapi32), the
# tray icon and the link opener (shell32). The DPI functions of Windows 8.1 and 10 (shcore and
# newer user32) are looked up at run time.
target_link_libraries(brivon_platform PUBLIC user32 gdi32 dwmapi advapi32 shell32)
# The host is event handling, not a hot loop: -O2 keeps it some 25 KB smaller than -O3. (-Os
# would be smaller still, but MinGW's libstdc++ then clashes over std::type_info::operator==.)
file(GLOB _host_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/win32/framework/*.cpp")
set_source_files_properties(${_host_sources} PROPERTIES COMPILE_OPTIONS "-O2")
