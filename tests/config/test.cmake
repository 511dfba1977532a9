# The asset generator run on a small fixture front end, for the provider's tests; and, in the
# Windows build, a look at the executable's resources with a PE reader.
find_program(BRIVON_PYTHON NAMES python3 REQUIRED)
find_program(BRIVON_BROTLI_TOOL brotli REQUIRED)
set(_fixture_dist "${CMAKE_CURRENT_SOURCE_DIR}/config/fixture/dist")
set(_fixture_cpp "${CMAKE_CURRENT_BINARY_DIR}/config/fixture_assets.cpp")
file(GLOB_RECURSE _fixture_files CONFIGURE_DEPENDS "${_fixture_dist}/*")
add_custom_command(
  OUTPUT "${_fixture_cpp}"
  COMMAND "${BRIVON_PYTHON}" "${PROJECT_SOURCE_DIR}/src/config/embed.py" assets
    --dist "${_fixture_dist}" --output "${_fixture_cpp}" --function fixture_asset_set
    --namespace brivon::config::testing --brotli "${BRIVON_BROTLI_TOOL}"
  DEPENDS "${PROJECT_SOURCE_DIR}/src/config/embed.py" ${_fixture_files}
  COMMENT "Embedding the fixture front end"
  VERBATIM)
add_library(brivon_config_fixture STATIC "${_fixture_cpp}")
target_link_libraries(brivon_config_fixture PUBLIC brivon::core PRIVATE brivon_flags)
target_compile_definitions(brivon_config_fixture INTERFACE "BRIVON_CONFIG_FIXTURE_DIR=\"${_fixture_dist}\"")
set(BRIVON_TEST_LIBRARIES brivon_config_fixture)

# The checks of the build settings that go into URLs.
add_test(NAME brivon_build_settings_checks
  COMMAND "${CMAKE_COMMAND}" "-DBRIVON_SOURCE_DIR=${PROJECT_SOURCE_DIR}" -P
    "${CMAKE_CURRENT_SOURCE_DIR}/config/build_settings_test.cmake")

# The build steps that bring the pages into the program, run on scratch front ends.
find_program(BRIVON_NODE node REQUIRED)
add_test(NAME brivon_embed_script
  COMMAND "${BRIVON_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/config/embed_script_test.py"
    --embed "${PROJECT_SOURCE_DIR}/src/config/embed.py" --brotli "${BRIVON_BROTLI_TOOL}"
    --prepare-icon "${PROJECT_SOURCE_DIR}/ui/scripts/prepare-icon.mjs" --node "${BRIVON_NODE}")

if(WIN32)
  find_program(BRIVON_WRESTOOL wrestool)
  if(BRIVON_WRESTOOL)
    if(TARGET brivon_resources_stub)
      set(_resource_exe brivon_resources_stub)
    else()
      set(_resource_exe brivon)
    endif()
    add_test(NAME brivon_executable_resources
      COMMAND "${PROJECT_SOURCE_DIR}/resources/check-resources" "$<TARGET_FILE:${_resource_exe}>")
  endif()
endif()
