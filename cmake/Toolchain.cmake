# Compiler launcher, linker and sanitizer settings shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "quillmar builds with clang (the Makefile picks clang++-19)")
endif()
add_link_options(-fuse-ld=lld)
# A shared library the program never calls is not loaded at start: libcrypto
# and RE2 cost a short command such as `--version` more than its own work.
add_link_options(-Wl,--as-needed)

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# A dropped base::Result (a [[nodiscard]] type) would lose an error.
add_compile_options(-Werror=unused-result)
# Members say which base::Mutex guards them (base/thread_annotations.h); an
# access without that lock, or a call that expects it, fails the build.
add_compile_options(-Wthread-safety -Werror=thread-safety)

# Every package runs threads; RE2's pkg-config flags would add -pthread to
# some targets only.
add_compile_options(-pthread)

if(QUILLMAR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUILLMAR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(QUILLMAR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
