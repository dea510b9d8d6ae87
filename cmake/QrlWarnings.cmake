# Warning, sanitizer and dispatch flags shared by every target of the project.
add_library(qrl_build_flags INTERFACE)
target_compile_options(qrl_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wnull-dereference -Wformat=2 -Wno-format-nonliteral -Wimplicit-fallthrough)
if(QRL_WERROR)
  target_compile_options(qrl_build_flags INTERFACE -Werror)
endif()
if(QRL_SWITCH_DISPATCH)
  target_compile_definitions(qrl_build_flags INTERFACE QRL_SWITCH_DISPATCH)
endif()
if(QRL_SANITIZE)
  target_compile_options(qrl_build_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(qrl_build_flags INTERFACE -fsanitize=address,undefined)
endif()
if(QRL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QRL_FUZZ=ON needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage for libFuzzer in every library; the fuzz targets link the fuzzer itself.
  target_compile_options(qrl_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(qrl_build_flags INTERFACE -fsanitize=address,undefined)
endif()
