/*
 * Converts argv to UTF-16 and puts command-line text together again from the separate arguments,
 * so that a path split at its blanks becomes one string.
 */
#include "viewers/frame/command_line.h"

#include "platform/base/utf.h"

namespace zv::viewers {

std::vector<std::u16string> ProgramArguments(int argc, const char* const* argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(Utf8ToUtf16(argv[i]));
  return arguments;
}

std::u16string CommandLineTail(const std::vector<std::u16string>& arguments) {
  std::u16string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail += u' ';
    tail += arguments[i];
  }
  return tail;
}

std::optional<std::u16string> KeywordArgument(const std::vector<std::u16string>& arguments,
                                              const std::u16string& keyword) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Compares just the leading units; an argument shorter than the keyword never matches.
    if (arguments[i].compare(0, keyword.size(), keyword) != 0) continue;
    std::u16string rest = arguments[i].substr(keyword.size());
    // With the keyword "/file", the arguments "/file/tmp/a" and "b" give "/tmp/a b".
    for (std::size_t next = i + 1; next < arguments.size(); ++next) rest += u' ' + arguments[next];
    return rest;
  }
  return std::nullopt;
}

}  // namespace zv::viewers
