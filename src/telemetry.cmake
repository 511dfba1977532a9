# Crash-report settings fixed at build time. The default DSN is empty, so a default build
# starts no reporting client and sends nothing.
set(TELEMETRY_DSN "" CACHE STRING "DSN of the crash-report project (empty: no reports are sent)")
set(BACKEND_RUNTIME_TAG "native" CACHE STRING "Value of the \"runtime\" tag on the back end's reports")

if(NOT BACKEND_RUNTIME_TAG MATCHES "^[a-z]+$" OR BACKEND_RUNTIME_TAG STREQUAL "frontend")
  message(FATAL_ERROR "BACKEND_RUNTIME_TAG must be one lower-case word other than \"frontend\", not \"${BACKEND_RUNTIME_TAG}\"")
endif()
if(TELEMETRY_DSN MATCHES "[\"\\\\]")
  message(FATAL_ERROR "TELEMETRY_DSN must not contain quotes or backslashes")
endif()

set_property(SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/telemetry.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
  "BRIVON_TELEMETRY_DSN=\"${TELEMETRY_DSN}\"" "BRIVON_BACKEND_RUNTIME_TAG=\"${BACKEND_RUNTIME_TAG}\"")
