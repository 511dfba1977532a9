# RoInitialize, RoActivateInstance, RoGetActivationFactory and the HSTRING functions; the
# registry for the application id's registration.
target_link_libraries(brivon_platform PUBLIC runtimeobject advapi32)
