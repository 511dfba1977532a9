# The window framework on Linux: GTK 3 windows with WebKitGTK 4.1 web views and GtkStatusIcon.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRIVON_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 gio-unix-2.0)
target_link_libraries(brivon_platform PUBLIC PkgConfig::BRIVON_GTK)
