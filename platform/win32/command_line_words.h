// A command line as one string, the way a service's command line is stored, and its words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv::win32 {

// Splits as CommandLineToArgvW does: blanks and tabs separate words, double quotes group them, 2n backslashes
// before a quote make n backslashes and an opening or closing quote, 2n+1 make n backslashes and a quote, other
// backslashes stand as they are.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// The word quoted so that SplitCommandLine gives it back whole.
std::u16string QuoteCommandLineWord(std::u16string_view word);

}  // namespace zv::win32
