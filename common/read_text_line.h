// Reads one line of a text stream into line, at most kMaxTextLine units at a time: a longer line comes in
// pieces of that size, the rest on the next calls. Line feeds before anything else are passed over, so empty
// lines are skipped; carriage returns are dropped. True when the line is not empty; at the end of the stream
// the line is empty and the result false, and so is a line of nothing but carriage returns.
#pragma once

#include "common/wide_text_stream.h"

#include <cstddef>
#include <string>

namespace zv {

constexpr std::size_t kMaxTextLine = 259;

bool ReadTextLine(WideTextStream& stream, std::u16string& line);

}  // namespace zv
