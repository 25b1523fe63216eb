# quillmar_package(): one static library per source folder, named after the
# folder's path below src/ (src/provider/openai -> quillmar_provider_openai),
# plus one test binary from the folder's *_test.cc files.
#
#   quillmar_package(DEPS quillmar_base ... [LIBS fmt::fmt ...] [TEST_LIBS ...]
#                    [TEST_SHARDS N])
#
# ctest runs each test binary once (a process per test case would spend most
# of the run starting sanitized binaries); TEST_SHARDS splits a slow binary
# into N gtest shards that ctest runs in parallel.
#
# Library and test sources compile against the shared precompiled headers
# (cmake/Pch.cmake).
# Every .cc in the folder that is not a test, fuzz target or benchmark belongs
# to the library. Dependencies are PUBLIC so that headers can use them.

function(quillmar_package_name out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "${rel}")
  set(${out} quillmar_${name} PARENT_SCOPE)
endfunction()

function(quillmar_package)
  cmake_parse_arguments(ARG "" "TEST_SHARDS" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  quillmar_package_name(lib)
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_sources "")
  set(test_sources "")
  set(fuzz_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cc$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_fuzz\\.cc$")
      list(APPEND fuzz_sources ${src})
    elseif(src MATCHES "(_bench|/main)\\.cc$")
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(lib_sources)
    add_library(${lib} STATIC ${lib_sources})
    target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${lib} PUBLIC ${ARG_DEPS} ${ARG_LIBS} fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
    quillmar_use_pch(${lib} quillmar_pch_library ${lib_sources})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${lib} INTERFACE ${ARG_DEPS} ${ARG_LIBS} fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  endif()

  # One libFuzzer binary per *_fuzz.cc: quillmar_<package>_<file>. Test builds
  # compile the fuzz targets without linking them (libFuzzer does not go with
  # every sanitizer), so that a change cannot leave them broken unnoticed.
  if(QUILLMAR_FUZZ)
    foreach(src IN LISTS fuzz_sources)
      get_filename_component(fuzz_name ${src} NAME_WE)
      add_executable(${lib}_${fuzz_name} ${src})
      target_link_libraries(${lib}_${fuzz_name} PRIVATE ${lib})
      target_link_options(${lib}_${fuzz_name} PRIVATE -fsanitize=fuzzer)
    endforeach()
  elseif(QUILLMAR_TESTS AND fuzz_sources)
    add_library(${lib}_fuzz_targets OBJECT ${fuzz_sources})
    target_link_libraries(${lib}_fuzz_targets PRIVATE ${lib})
  endif()

  if(QUILLMAR_TESTS AND test_sources)
    add_executable(${lib}_test ${test_sources})
    target_link_libraries(${lib}_test PRIVATE ${lib} ${ARG_TEST_LIBS} quillmar_testing
      quillmar_testing_noflush GTest::gmock GTest::gtest_main)
    quillmar_use_pch(${lib}_test quillmar_pch_test ${test_sources})
    quillmar_add_test_runs(${lib}_test "${ARG_TEST_SHARDS}")
  endif()
endfunction()

# Registers a gtest binary with ctest: one test, or one per shard. A failing
# run's output names each failed case with its message. Tests run in a folder
# of the build tree, never in the source tree, so nothing a test writes by a
# relative path can land in the checkout; a test that needs the package's
# source folder reads QUILLMAR_SOURCE_DIR.
function(quillmar_add_test_runs binary shards)
  if(NOT shards)
    set(shards 1)
  endif()
  set(work_dir ${CMAKE_CURRENT_BINARY_DIR}/test-work)
  file(MAKE_DIRECTORY ${work_dir})
  set(env "QUILLMAR_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};QUILLMAR_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}")
  if(shards EQUAL 1)
    add_test(NAME ${binary} COMMAND ${binary} WORKING_DIRECTORY ${work_dir})
    set_tests_properties(${binary} PROPERTIES ENVIRONMENT "${env}")
    return()
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${binary}/${index} COMMAND ${binary} WORKING_DIRECTORY ${work_dir})
    set_tests_properties(${binary}/${index} PROPERTIES
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()
