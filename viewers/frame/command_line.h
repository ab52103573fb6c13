// The viewers' command lines. The programs that start a viewer hand it one argument that begins with a keyword
// ("/application", "/file", "/stat") followed directly by a path; a path may itself hold such a keyword, so a
// keyword counts only at the start of an argument.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zv::viewers {

// The arguments after the program name, UTF-16.
std::vector<std::u16string> ProgramArguments(int argc, const char* const* argv);

// Everything after the program name: the arguments joined by single blanks, unchanged otherwise.
std::u16string CommandLineTail(const std::vector<std::u16string>& arguments);

// The rest of the command line after the keyword, when an argument starts with it: the rest of that argument,
// then the arguments after it, each after a blank. nullopt when no argument starts with the keyword.
std::optional<std::u16string> KeywordArgument(const std::vector<std::u16string>& arguments,
                                              const std::u16string& keyword);

}  // namespace zv::viewers
