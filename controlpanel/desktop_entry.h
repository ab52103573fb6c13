// The application entries (.desktop files) of the Start menu folders: the keys that say which program an entry
// starts and how it is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

struct DesktopEntry {
  std::string exec;  // unescaped value of Exec
  std::string icon;
  std::string name;  // the untranslated Name
};

// The keys of the "[Desktop Entry]" group; nullopt when the text has no such group.
std::optional<DesktopEntry> ParseDesktopEntry(std::string_view text);

// The program an Exec value starts: its first word, unquoted, with field codes ("%f", "%U", ...) removed;
// nullopt when there is none or a quote is not closed.
std::optional<std::string> ExecProgram(std::string_view exec);

}  // namespace zv
