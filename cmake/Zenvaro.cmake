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

# zv_builtin_resources(<target> <file.zvres>): compiles a program's own (English) resources into the
# target, where zv::BuiltInResourceText() (platform/win32/builtin_resources.h) returns them; "@ZV_VERSION@"
# in the file becomes the build's version, so that the program reports it as its file version.
function(zv_builtin_resources target source)
  set(ZV_VERSION ${PROJECT_VERSION})
  get_filename_component(name ${source} NAME_WE)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.zvres)
  configure_file(${source} ${text} @ONLY)
  file(READ ${text} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_resources.cpp)
  file(CONFIGURE OUTPUT ${cpp} CONTENT
"#include \"platform/win32/builtin_resources.h\"

namespace zv {

std::string_view BuiltInResourceText() {
  static const unsigned char kText[] = {@bytes@ 0};
  return std::string_view(reinterpret_cast<const char*>(kText), sizeof(kText) - 1);
}

}  // namespace zv
" @ONLY)
  target_sources(${target} PRIVATE ${cpp})
endfunction()

# zv_qt_library(<name> SOURCES ... [DEPS ...]): a library of window code, the only kind that sees Qt.
function(zv_qt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zv_library(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} Qt6::Widgets)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# zv_qt_test(<name> SOURCES ... [DEPS ...]): a GoogleTest binary of window code. One QApplication serves the
# run, on the offscreen platform, so the tests never need a display.
function(zv_qt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zv_ui_qt_testsupport Qt6::Widgets Qt6::Test
                        GTest::gtest GTest::gmock Threads::Threads)
  zv_apply_common(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

# zv_programs_beside(<program> <other>...): the programs <program> starts from its own folder, as they lie
# once installed. In the build tree each is a link beside it to the other's build, which is built first.
function(zv_programs_beside program)
  foreach(other ${ARGN})
    add_dependencies(${program} ${other})
    add_custom_command(TARGET ${program} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${other}>
                               $<TARGET_FILE_DIR:${program}>/$<TARGET_FILE_NAME:${other}>
                       VERBATIM)
  endforeach()
endfunction()
