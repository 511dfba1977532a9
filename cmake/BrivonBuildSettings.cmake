include_guard(GLOBAL)
# Checks of the build settings that end up inside URLs the link opener may open: the contact
# address in the About panel's mailto link, the web host in the product page's address. Nothing
# in them may change a URL's parts. Written for script mode too, so that a test can try values.

# brivon_contact_email_error(<out> <address>): <out> becomes empty for a plain address
# (name@host) and the error text otherwise. Letters, digits and "._+-" only: "%" would start an
# escape (and the pages' placeholder), and "/ ? # : & @", quotes and blanks change a URL's parts.
function(brivon_contact_email_error out address)
  if(address MATCHES "^[A-Za-z0-9._+-]+@[A-Za-z0-9.-]+$")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "BRIVON_CONTACT_EMAIL must be a plain address (name@host), not \"${address}\"" PARENT_SCOPE)
  endif()
endfunction()

# brivon_web_host_error(<out> <host>): likewise for a host name with an optional port.
function(brivon_web_host_error out host)
  if(host MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "BRIVON_WEB_HOST must be a host name (with an optional port), not \"${host}\"" PARENT_SCOPE)
  endif()
endfunction()
