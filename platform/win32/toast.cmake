# RoInitialize, RoActivateInstance, RoGetActivationFactory and the HSTRING functions.
target_link_libraries(brivon_platform PUBLIC runtimeobject)
