# Shared build rules: every folder is one static library, its tests sit in <folder>/tests.
include(GoogleTest)

set(ZV_WARNINGS -Wall -Wextra -Wpedantic -Werror)
set(ZV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

function(zv_apply_common target)
  target_compile_options(${target} PRIVATE ${ZV_WARNINGS})
  if(ZV_SANITIZE)
    target_compile_options(${target} PRIVATE ${ZV_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${ZV_SANITIZER_FLAGS})
  endif()
endfunction()

# zv_library(<name> SOURCES ... [DEPS ...])
function(zv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  zv_apply_common(${name})
endfunction()

# zv_test(<name> SOURCES ... [DEPS ...]): a GoogleTest binary whose cases CTest lists one by one.
function(zv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  zv_apply_common(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
