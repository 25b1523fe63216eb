# Precompiled headers: one for library sources, one for test sources, each
# built once per build folder and used by every package through quillmar_package.
#
# They are wired so that ccache still reuses objects across checkouts (CI
# builds in a fresh clone): sources name the header by a path relative to the
# build folder (a plain -include-pch, which ccache sees, instead of the
# absolute paths of CMake's own REUSE_FROM), and ccache hashes <pch>.sum, a
# checksum of the headers' preprocessed text, instead of the header file,
# which embeds the checkout's paths. The Makefile sets the matching ccache
# options (pch_external_checksum, sloppiness pch_defines,time_macros).
# QUILLMAR_PCH=OFF builds without them.

option(QUILLMAR_PCH "precompile the standard library, fmt, JSON and test headers" ON)

# quillmar_pch_library(<target> <header> <libs...>): a static library whose
# precompiled header other targets use through quillmar_use_pch.
function(quillmar_pch_library target header)
  add_library(${target} STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/anchor.cc)
  target_link_libraries(${target} PRIVATE ${ARGN})
  target_precompile_headers(${target} PRIVATE ${header})
  # A cached header from another checkout would point at that checkout's
  # files: always build it here.
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "")
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>)
  set(pch ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/cmake_pch.hxx.pch)
  add_custom_command(OUTPUT ${pch}.sum
    COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DHEADER=${header}
            -DOUTPUT=${pch}.sum -P ${CMAKE_SOURCE_DIR}/cmake/pch/checksum.cmake
    DEPENDS ${pch} ${CMAKE_SOURCE_DIR}/cmake/pch/checksum.cmake
    VERBATIM)
  add_custom_target(${target}_checksum ALL DEPENDS ${pch}.sum)
  file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${pch})
  set_target_properties(${target} PROPERTIES QUILLMAR_PCH_PATH ${relative}
                                             QUILLMAR_PCH_FILES "${pch};${pch}.sum")
endfunction()

# quillmar_use_pch(<target> <pch target> <sources...>): compiles target's
# sources against the precompiled header of <pch target>. Each source waits for
# the header and its checksum explicitly: a target's objects do not otherwise
# wait for the static libraries it depends on.
function(quillmar_use_pch target pch_target)
  if(NOT QUILLMAR_PCH)
    return()
  endif()
  get_target_property(relative ${pch_target} QUILLMAR_PCH_PATH)
  get_target_property(files ${pch_target} QUILLMAR_PCH_FILES)
  set_source_files_properties(${ARGN} PROPERTIES OBJECT_DEPENDS "${files}")
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:SHELL:-include-pch ${relative}>)
endfunction()

if(QUILLMAR_PCH)
  quillmar_pch_library(quillmar_pch_library ${CMAKE_SOURCE_DIR}/cmake/pch/library.h
    fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  if(QUILLMAR_TESTS)
    quillmar_pch_library(quillmar_pch_test ${CMAKE_SOURCE_DIR}/cmake/pch/test.h
      fmt::fmt nlohmann_json::nlohmann_json Threads::Threads GTest::gmock GTest::gtest)
  endif()
endif()
