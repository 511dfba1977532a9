# The WebView2 pages: SHCreateMemStream carries each served asset to the web view.
target_link_libraries(brivon_platform PUBLIC shlwapi)
