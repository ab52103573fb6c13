// UTF-16 <-> UTF-8 at the POSIX boundary. Unpaired surrogates become U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

std::string Utf16ToUtf8(std::u16string_view text);
// Into out, replacing what it held: a caller converting many texts keeps one buffer.
void Utf16ToUtf8(std::u16string_view text, std::string& out);
std::u16string Utf8ToUtf16(std::string_view text);
// Nullopt for anything but well-formed UTF-8 (overlong forms and encoded surrogates included).
std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text);

}  // namespace zv
