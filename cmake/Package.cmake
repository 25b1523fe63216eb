# quillmar_package(): one static library per source folder, named after the
# folder's path below src/ (src/provider/openai -> quillmar_provider_openai),
# plus one test binary from the folder's *_test.cc files.
#
#   quillmar_package(DEPS quillmar_base ... [LIBS fmt::fmt ...] [TEST_LIBS ...])
#
# Every .cc in the folder that is not a test, fuzz target or benchmark belongs
# to the library. Dependencies are PUBLIC so that headers can use them.

set(QUILLMAR_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <expected> <functional> <map> <memory>
  <mutex> <optional> <span> <string> <string_view> <thread> <unordered_map>
  <utility> <variant> <vector> <fmt/format.h> <nlohmann/json.hpp>)

if(QUILLMAR_PCH AND NOT TARGET quillmar_pch)
  file(WRITE ${CMAKE_BINARY_DIR}/pch_anchor.cc "")
  add_library(quillmar_pch OBJECT ${CMAKE_BINARY_DIR}/pch_anchor.cc)
  target_link_libraries(quillmar_pch PUBLIC fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(quillmar_pch PRIVATE ${QUILLMAR_PCH_HEADERS})
endif()

function(quillmar_use_pch target)
  if(QUILLMAR_PCH)
    target_precompile_headers(${target} REUSE_FROM quillmar_pch)
  endif()
endfunction()

function(quillmar_package_name out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "${rel}")
  set(${out} quillmar_${name} PARENT_SCOPE)
endfunction()

function(quillmar_package)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;TEST_LIBS" ${ARGN})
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
    quillmar_use_pch(${lib})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${lib} INTERFACE ${ARG_DEPS} ${ARG_LIBS} fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  endif()

  # One libFuzzer binary per *_fuzz.cc: quillmar_<package>_<file>.
  if(QUILLMAR_FUZZ)
    foreach(src IN LISTS fuzz_sources)
      get_filename_component(fuzz_name ${src} NAME_WE)
      add_executable(${lib}_${fuzz_name} ${src})
      target_link_libraries(${lib}_${fuzz_name} PRIVATE ${lib})
      target_link_options(${lib}_${fuzz_name} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()

  if(QUILLMAR_TESTS AND test_sources)
    add_executable(${lib}_test ${test_sources})
    target_link_libraries(${lib}_test PRIVATE ${lib} ${ARG_TEST_LIBS} quillmar_testing GTest::gmock GTest::gtest_main)
    quillmar_use_pch(${lib}_test)
    gtest_discover_tests(${lib}_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      DISCOVERY_MODE PRE_TEST
      # Listing the tests must not fail on a busy machine (the default is 5 s).
      DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "QUILLMAR_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()
