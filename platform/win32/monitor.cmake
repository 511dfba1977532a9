# The monitor configuration API (dxva2) and WMI over COM.
target_link_libraries(brivon_platform PUBLIC dxva2 user32 ole32 oleaut32 wbemuuid)
