find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS SSL)
target_link_libraries(brivon_platform PUBLIC CURL::libcurl OpenSSL::SSL)
