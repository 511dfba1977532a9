# Compiler flags shared by every target of the project.
add_library(brivon_flags INTERFACE)
target_compile_options(brivon_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(BRIVON_WARNINGS_AS_ERRORS)
  target_compile_options(brivon_flags INTERFACE -Werror)
endif()
if(BRIVON_SANITIZE)
  target_compile_options(brivon_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(brivon_flags INTERFACE -fsanitize=address,undefined)
endif()
if(BRIVON_FUZZ)
  # Every library the fuzz targets link is instrumented for coverage and checked by both
  # sanitizers; only the targets themselves link libFuzzer's driver. RapidJSON 1.1.0 defines an
  # assignment to a const member inside a class template that it never instantiates; clang 19
  # refuses that at the definition unless template bodies are parsed only when used. The ignore
  # list names the one check left out, and why.
  target_compile_options(brivon_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined -fdelayed-template-parsing -Wno-delayed-template-parsing-in-cxx20
                         "-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/fuzz-ignorelist.txt")
  target_link_options(brivon_flags INTERFACE -fsanitize=address,undefined)
endif()
if(WIN32)
  target_compile_definitions(brivon_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()
