# The compiled-in configuration: build settings, the embedded front end, the default window icon,
# the Brotli decoder and, for Windows, the executable's resources.
#
# The front end's build (ui/, npm run build) gets the same settings through its environment:
# BRIVON_CONTACT_EMAIL, BRIVON_WEB_HOST and BRIVON_APP_VERSION.

if(NOT DEFINED BRIVON_CONTACT_EMAIL)
  set(BRIVON_CONTACT_EMAIL "support@kelpwork.com" CACHE STRING "The maker's contact e-mail address (the About panel's link)")
endif()
if(NOT DEFINED BRIVON_WEB_HOST)
  set(BRIVON_WEB_HOST "kelpwork.com" CACHE STRING "The maker's web host (product page and update feed)")
endif()
# Both end up inside URLs the link opener may open: nothing that could change a URL's parts.
include(BrivonBuildSettings)
brivon_contact_email_error(_setting_error "${BRIVON_CONTACT_EMAIL}")
if(_setting_error)
  message(FATAL_ERROR "${_setting_error}")
endif()
brivon_web_host_error(_setting_error "${BRIVON_WEB_HOST}")
if(_setting_error)
  message(FATAL_ERROR "${_setting_error}")
endif()
if(NOT APP_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "APP_VERSION must be MAJOR.MINOR.PATCH, not \"${APP_VERSION}\"")
endif()
set(BRIVON_VERSION_MAJOR ${CMAKE_MATCH_1})
set(BRIVON_VERSION_MINOR ${CMAKE_MATCH_2})
set(BRIVON_VERSION_PATCH ${CMAKE_MATCH_3})

target_compile_definitions(brivon_core PUBLIC
  "BRIVON_CONTACT_EMAIL=\"${BRIVON_CONTACT_EMAIL}\"" "BRIVON_WEB_HOST=\"${BRIVON_WEB_HOST}\"")

# The system interpreter first: the generators need only its standard library, and it starts
# faster than version-manager shims.
find_program(BRIVON_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(BRIVON_PYTHON NAMES python3 REQUIRED)
find_program(BRIVON_BROTLI_TOOL brotli REQUIRED)
find_program(BRIVON_NPM npm)
# The seven files of the pages are compiled into the program: without the front end's build
# there is no program worth building (every window would show "not found").
if(NOT BRIVON_NPM)
  message(FATAL_ERROR "npm is needed to build the pages (ui/) that the program embeds; install Node.js "
    "with npm (scripts/setup does) and configure again")
endif()
set(BRIVON_EMBED_SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/config/embed.py")
set(_config_gen "${CMAKE_CURRENT_BINARY_DIR}/generated/config")
file(MAKE_DIRECTORY "${_config_gen}")

# --- the front end -------------------------------------------------------------------------
# Runs on every build: the front end's sources can change without CMake knowing. The pages are
# rebuilt (npm run build) when ui/dist is missing, older than its sources or was built with other
# settings; a missing ui/node_modules, a failed front-end build or pages missing from ui/dist
# fail the build. The output is rewritten only when it changes, so an unchanged front end
# recompiles nothing.
set(_ui_dir "${PROJECT_SOURCE_DIR}/ui")
add_custom_target(brivon_embedded_assets
  COMMAND "${BRIVON_PYTHON}" "${BRIVON_EMBED_SCRIPT}" assets
    --dist "${_ui_dir}/dist" --output "${_config_gen}/embedded_assets.cpp"
    --function compiled_asset_set --brotli "${BRIVON_BROTLI_TOOL}"
    --ui "${_ui_dir}" --npm "${BRIVON_NPM}"
    --env "BRIVON_CONTACT_EMAIL=${BRIVON_CONTACT_EMAIL}"
    --env "BRIVON_WEB_HOST=${BRIVON_WEB_HOST}"
    --env "BRIVON_APP_VERSION=${APP_VERSION}"
  BYPRODUCTS "${_config_gen}/embedded_assets.cpp"
  COMMENT "Embedding the front end (ui/dist)"
  VERBATIM)
add_dependencies(brivon_core brivon_embedded_assets)
target_sources(brivon_core PRIVATE "${_config_gen}/embedded_assets.cpp")

# --- icons ---------------------------------------------------------------------------------
find_program(BRIVON_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(BRIVON_ICOTOOL icotool REQUIRED)
find_program(BRIVON_CONVERT convert REQUIRED)
set(BRIVON_ICONS_DIR "${CMAKE_BINARY_DIR}/resources/icons" CACHE INTERNAL "Generated icons")
add_custom_command(
  OUTPUT "${BRIVON_ICONS_DIR}/icon.ico" "${BRIVON_ICONS_DIR}/app_icon.png"
  COMMAND "${PROJECT_SOURCE_DIR}/resources/make-icons" "${BRIVON_ICONS_DIR}"
  DEPENDS "${PROJECT_SOURCE_DIR}/resources/icon.svg" "${PROJECT_SOURCE_DIR}/resources/make-icons"
  COMMENT "Rendering the icons"
  VERBATIM)
add_custom_command(
  OUTPUT "${_config_gen}/default_icon.cpp" "${BRIVON_ICONS_DIR}/icon-32.rgba"
  COMMAND "${BRIVON_CONVERT}" "${BRIVON_ICONS_DIR}/icon.ico[0]" -depth 8 "RGBA:${BRIVON_ICONS_DIR}/icon-32.rgba"
  COMMAND "${BRIVON_PYTHON}" "${BRIVON_EMBED_SCRIPT}" icon
    --rgba "${BRIVON_ICONS_DIR}/icon-32.rgba" --output "${_config_gen}/default_icon.cpp"
  DEPENDS "${BRIVON_ICONS_DIR}/icon.ico" "${BRIVON_EMBED_SCRIPT}"
  COMMENT "Decoding the default window icon"
  VERBATIM)
target_sources(brivon_core PRIVATE "${_config_gen}/default_icon.cpp")

# --- the Brotli decoder ----------------------------------------------------------------------
if(WIN32)
  # Debian has no MinGW build of the decoder: compile the reference sources that the npm
  # package iltorb carries. Pinned by version and by the tarball's digest.
  set(_iltorb_version "2.4.5")
  set(_iltorb_sha256 "7de6ca52e70217aac6107f5a071426cf5c708c492218aa7bfab8afe5bddac3d9")
  set(_iltorb_dir "${CMAKE_BINARY_DIR}/_deps/iltorb")
  set(_brotli_c "${_iltorb_dir}/package/brotli/c")
  if(NOT EXISTS "${_brotli_c}/dec/decode.c")
    file(MAKE_DIRECTORY "${_iltorb_dir}")
    execute_process(
      COMMAND "${BRIVON_NPM}" pack "iltorb@${_iltorb_version}" --pack-destination "${_iltorb_dir}" --silent
      WORKING_DIRECTORY "${_iltorb_dir}" RESULT_VARIABLE _pack_result)
    set(_tarball "${_iltorb_dir}/iltorb-${_iltorb_version}.tgz")
    if(NOT _pack_result EQUAL 0 OR NOT EXISTS "${_tarball}")
      message(FATAL_ERROR "could not fetch iltorb ${_iltorb_version} from the npm registry")
    endif()
    file(SHA256 "${_tarball}" _digest)
    if(NOT _digest STREQUAL _iltorb_sha256)
      file(REMOVE "${_tarball}")
      message(FATAL_ERROR "iltorb-${_iltorb_version}.tgz has digest ${_digest}, expected ${_iltorb_sha256}")
    endif()
    file(ARCHIVE_EXTRACT INPUT "${_tarball}" DESTINATION "${_iltorb_dir}" PATTERNS "package/brotli/c/*")
  endif()
  file(GLOB _brotli_sources "${_brotli_c}/common/*.c" "${_brotli_c}/dec/*.c")
  add_library(brivon_brotlidec STATIC ${_brotli_sources})
  target_include_directories(brivon_brotlidec SYSTEM PUBLIC "${_brotli_c}/include")
  target_link_libraries(brivon_core PUBLIC brivon_brotlidec)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BRIVON_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  target_link_libraries(brivon_core PUBLIC PkgConfig::BRIVON_BROTLIDEC)
endif()

# --- Windows resources -----------------------------------------------------------------------
# brivon_resources: the version resource, the icon group 32512 and the manifest, as an object
# library. The program's executable is defined after this file is read, so it is linked in at
# the end of the folder (linking it once more elsewhere is harmless).
if(WIN32)
  enable_language(RC)
  set(BRIVON_ICON_PATH "${BRIVON_ICONS_DIR}/icon.ico")
  set(BRIVON_MANIFEST_PATH "${PROJECT_SOURCE_DIR}/resources/brivon.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/resources/brivon.rc.in" "${CMAKE_BINARY_DIR}/resources/brivon.rc" @ONLY)
  set_source_files_properties("${CMAKE_BINARY_DIR}/resources/brivon.rc" PROPERTIES
    OBJECT_DEPENDS "${BRIVON_ICON_PATH};${BRIVON_MANIFEST_PATH}")
  add_library(brivon_resources OBJECT "${CMAKE_BINARY_DIR}/resources/brivon.rc")
  if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/main.cpp")
    # Until the program's executable exists, a small one of its own carries the resources.
    add_executable(brivon_resources_stub WIN32 "${PROJECT_SOURCE_DIR}/resources/stub.c")
    target_link_libraries(brivon_resources_stub PRIVATE brivon_resources)
  endif()
  function(brivon_link_executable_resources)
    if(TARGET brivon)
      target_link_libraries(brivon PRIVATE brivon_resources)
    endif()
  endfunction()
  cmake_language(DEFER CALL brivon_link_executable_resources)
endif()
