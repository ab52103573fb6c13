// The part of a Windows path behind its volume root, made a POSIX path below that root: either separator,
// "." dropped, ".." stopped at the root (as on Windows, a path cannot climb above its volume).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// "/a/b" for "\a\.\x\..\b"; "" for the root itself; nullopt for a name that holds a NUL.
std::optional<std::string> PathBelowRoot(std::u16string_view rest);

}  // namespace zv
