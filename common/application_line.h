// A line of application.ini: a priority in decimal, one space, a program's path. The cache service reads the
// file when it scores files; the control panel and the statistics viewer rewrite it.
#pragma once

#include <optional>
#include <string_view>

namespace zv {

// The decimal number at the start of the line, as "%d" reads it (blanks and a sign allowed, clamped to int);
// nullopt when the line does not start with one.
std::optional<int> ApplicationLinePriority(std::u16string_view line);

// The text after the first space; nullopt when the line has no space.
std::optional<std::u16string_view> ApplicationLineProgram(std::u16string_view line);

}  // namespace zv
