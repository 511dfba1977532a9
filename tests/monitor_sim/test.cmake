# The simulated display hardware belongs to the Linux platform library; other builds compile it
# here so that its tests run there too.
if(NOT BRIVON_PLATFORM STREQUAL "linux")
  add_library(brivon_simulated_displays STATIC
    "${PROJECT_SOURCE_DIR}/platform/linux/simulated_displays.cpp"
    "${PROJECT_SOURCE_DIR}/platform/linux/simulated_displays_inventory.cpp")
  target_link_libraries(brivon_simulated_displays PUBLIC brivon::platform PRIVATE brivon_flags)
  set(BRIVON_TEST_LIBRARIES brivon_simulated_displays)
endif()
