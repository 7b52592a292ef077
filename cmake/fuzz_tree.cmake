# Compile options of the fuzz tree: every target of it is instrumented for libFuzzer and built
# under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, with asserts kept.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz tree needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
endif()
add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
