# Build settings of the update check: the host of the maker's update endpoint. The product web
# host is shared with the page permissions; the update host follows it unless set on its own.
if(NOT DEFINED BRIVON_WEB_HOST)
  set(BRIVON_WEB_HOST "kelpwork.com" CACHE STRING "The maker's web host (product page and update feed)")
endif()
if(NOT DEFINED BRIVON_UPDATE_HOST)
  set(BRIVON_UPDATE_HOST "${BRIVON_WEB_HOST}" CACHE STRING "Host of the maker's update endpoint (https, /api/apps/brivon/latest.json)")
endif()
# It becomes part of the feed URL: a host name with an optional port and nothing else.
if(NOT BRIVON_UPDATE_HOST MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "BRIVON_UPDATE_HOST must be a host name (with an optional port), not \"${BRIVON_UPDATE_HOST}\"")
endif()
target_compile_definitions(brivon_core PUBLIC "BRIVON_UPDATE_HOST=\"${BRIVON_UPDATE_HOST}\"")
