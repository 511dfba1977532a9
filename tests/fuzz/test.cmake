# Fuzz targets: each file in fuzz/targets/ defines LLVMFuzzerTestOneInput for one reader of
# outside input. With BRIVON_FUZZ (the fuzz preset, clang and libFuzzer; scripts/fuzz runs them)
# each becomes a fuzzer. In every other native build each becomes a replay program that feeds
# the target its seed corpus (fuzz/corpus/<target>) and every input that once failed
# (fuzz/found/<target>), as an ordinary test.
if(WIN32)
  return()
endif()
file(GLOB _fuzz_targets CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/targets/*.cpp")
foreach(_source IN LISTS _fuzz_targets)
  get_filename_component(_name "${_source}" NAME_WE)
  set(_target brivon_fuzz_${_name})
  if(BRIVON_FUZZ)
    add_executable(${_target} "${_source}")
    target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${_target} "${_source}" "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay/replay_main.cpp")
    add_test(NAME fuzz_replay_${_name}
             COMMAND ${_target} "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${_name}"
                     "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/found/${_name}")
  endif()
  target_include_directories(${_target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/fuzz")
  target_link_libraries(${_target} PRIVATE brivon::core brivon_flags)
endforeach()
