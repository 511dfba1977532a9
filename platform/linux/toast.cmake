# Desktop notifications for the toast stand-in.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRIVON_LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
target_link_libraries(brivon_platform PUBLIC PkgConfig::BRIVON_LIBNOTIFY)
