# The checks of the build settings that end up in URLs, run in script mode:
#   cmake -DBRIVON_SOURCE_DIR=<source folder> -P build_settings_test.cmake
cmake_minimum_required(VERSION 3.25)
include("${BRIVON_SOURCE_DIR}/cmake/BrivonBuildSettings.cmake")

set(_failures "")
function(expect check value verdict)
  cmake_language(CALL ${check} _error "${value}")
  if(verdict STREQUAL "accepted" AND _error)
    set(_failures "${_failures};${check} refused \"${value}\": ${_error}" PARENT_SCOPE)
  elseif(verdict STREQUAL "refused" AND NOT _error)
    set(_failures "${_failures};${check} accepted \"${value}\"" PARENT_SCOPE)
  endif()
endfunction()

foreach(_address IN ITEMS "support@kelpwork.com" "first.last+tag_1@mail-2.example.com")
  expect(brivon_contact_email_error "${_address}" accepted)
endforeach()
# "%" escapes, and what could start another part of a URL or another URL.
foreach(_address IN ITEMS "a%40b@example.com" "a@example%2ecom" "a@example.com%0A" "a?subject=x@example.com"
                          "a@example.com?cc=b@example.org" "a#b@example.com" "a/b@example.com" "a@b/c.com"
                          "a:b@example.com" "a&b@example.com" "a b@example.com" "a\"b@example.com"
                          "a'b@example.com" "a<b>@example.com" "a@b@example.com" "@example.com" "a@" "")
  expect(brivon_contact_email_error "${_address}" refused)
endforeach()

foreach(_host IN ITEMS "kelpwork.com" "localhost:8443")
  expect(brivon_web_host_error "${_host}" accepted)
endforeach()
foreach(_host IN ITEMS "kelpwork.com/x" "a@kelpwork.com" "kelpwork.com:" "kelp%77ork.com" "")
  expect(brivon_web_host_error "${_host}" refused)
endforeach()

list(REMOVE_ITEM _failures "")
if(_failures)
  list(JOIN _failures "\n  " _text)
  message(FATAL_ERROR "build settings checks:\n  ${_text}")
endif()
