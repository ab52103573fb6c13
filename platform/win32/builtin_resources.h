// A program's own resources, compiled in by the build (zv_builtin_resources in cmake/Zenvaro.cmake). The
// program hands them to zv::win32::SetProgramResources at start-up.
#pragma once

#include <string_view>

namespace zv {

std::string_view BuiltInResourceText();

}  // namespace zv
