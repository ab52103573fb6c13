// The text files the programs share (exclude.ini, application.ini, measures.txt): UTF-8, never locked.
// A rewrite goes to a temporary file beside the target and is renamed over it, so a reader sees the old
// file or the new one, never half of one; an entry is appended with one write.
#pragma once

#include "common/wide_text_stream.h"

#include <string>
#include <vector>

namespace zv {

// Lines as ReadTextLine returns them, until the end or a line of nothing but carriage returns; false when
// the file does not open. A byte-order mark picks the encoding in place of the one asked for.
bool ReadTextFileLines(const std::string& path, std::vector<std::u16string>& lines,
                       TextEncoding encoding = TextEncoding::Utf8);
// The same from a regular file of at most maxBytes, read whole: ERROR_SUCCESS, or the Win32 error (a larger
// file ERROR_FILE_TOO_LARGE; a folder, device or pipe ERROR_ACCESS_DENIED, without waiting for a writer).
DWORD ReadBoundedTextFileLines(const std::string& path, std::size_t maxBytes, std::vector<std::u16string>& lines);
// False with the Win32 error of the failed step as the last error.
bool RewriteTextFile(const std::string& path, const std::u16string& text);
bool AppendTextEntry(const std::string& path, const std::u16string& entry);

}  // namespace zv
