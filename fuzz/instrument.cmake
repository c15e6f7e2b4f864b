# A fuzz build instruments every target: coverage for libFuzzer, and ASan and UBSan so that a
# memory or undefined-behaviour fault stops the run at the faulting line. Included before any
# target is defined.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CALVORINTH_FUZZ needs clang++ (libFuzzer): use `cmake --preset fuzz`")
endif()
# UBSan's `function` check is left out: clang 14 cannot emit its data for coroutine functions
# ("Cannot represent a difference across sections"), and the bridge is made of coroutines.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
