// The running program's file and its folder, where its language packs and help live.
#pragma once

#include <optional>
#include <string>

namespace zv {

// The program's path, at most 520 characters; nullopt when it cannot be read whole (a cut path would name
// some other file).
std::optional<std::u16string> ProgramPath();
// The program's path cut behind its last separator, which stays.
std::optional<std::u16string> ProgramFolder();

}  // namespace zv
